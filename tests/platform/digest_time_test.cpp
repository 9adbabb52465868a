// The program's digests, random text and current time, over the seam on both systems.
#include <gtest/gtest.h>

#include "base/time.h"
#include "platform/digest.h"
#include "platform/local_time.h"

namespace tv {
namespace {

TEST(Digest, ShaAndRandomText) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto r = randomHex(12);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 24u);
  EXPECT_NE(*r, *randomHex(12));
}

TEST(LocalTime, NowSurvivesItsOwnText) {
  const Time now = platform::localTimeNow();
  EXPECT_FALSE(now.isZero());
  EXPECT_EQ(parseRfc3339(formatRfc3339(now)), now);
}

}  // namespace
}  // namespace tv
