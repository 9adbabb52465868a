// The limits of range parsing that a request over HTTP cannot show cheaply: the cap on parts
// and sizes near 2^63.
#include <gtest/gtest.h>

#include <limits>

#include "http/ranges.h"

namespace tv::http {
namespace {

std::string oneByteParts(std::size_t n) {
  std::string h = "bytes=";
  for (std::size_t i = 0; i < n; ++i) h += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  return h;
}

TEST(Ranges, PartCap) {
  const RangeRequest atCap = parseRanges(oneByteParts(kMaxRanges), 1 << 20);
  EXPECT_EQ(atCap.kind, RangeRequest::kRanges);
  EXPECT_EQ(atCap.ranges.size(), kMaxRanges);
  const RangeRequest over = parseRanges(oneByteParts(kMaxRanges + 1), 1 << 20);
  EXPECT_EQ(over.kind, RangeRequest::kWhole);
  EXPECT_TRUE(over.ranges.empty());
  // Past the cap the rest is still checked: a malformed part is still an error.
  EXPECT_EQ(parseRanges(oneByteParts(kMaxRanges + 1) + ",x", 1 << 20).kind, RangeRequest::kInvalid);
}

TEST(Ranges, HugeSizes) {
  const std::uint64_t size = std::numeric_limits<std::int64_t>::max();
  const RangeRequest twice = parseRanges("bytes=0-,0-", size);  // the sum passes 2^63 but not 2^64
  EXPECT_EQ(twice.kind, RangeRequest::kWhole);
  const RangeRequest tail = parseRanges("bytes=-10", size);
  ASSERT_EQ(tail.kind, RangeRequest::kRanges);
  EXPECT_EQ(tail.ranges[0].start, size - 10);
  EXPECT_EQ(tail.ranges[0].length, 10u);
  const RangeRequest last = parseRanges("bytes=9223372036854775806-9223372036854775807", size);
  ASSERT_EQ(last.kind, RangeRequest::kRanges);
  EXPECT_EQ(last.ranges[0].length, 1u);
}

}  // namespace
}  // namespace tv::http
