// The Range header of a request for a resource of a known size, read the way the content
// server answers it. A pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tv::http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // at least 1
};

struct RangeRequest {
  enum Kind {
    kWhole,      // send the whole resource: no ranges given, or so many bytes asked that the
                 // request is ignored (a flood of ranges, overlaps, repeats)
    kRanges,     // send `ranges`
    kInvalid,    // malformed: 416 "invalid range"
    kNoOverlap,  // every range lies past the end: 416 "invalid range: failed to overlap"
  };
  Kind kind = kWhole;
  std::vector<ByteRange> ranges;  // kRanges only: their lengths add up to at most the size
};

// More ranges than this in one request are treated like ranges adding up past the size (the
// whole resource is sent), so a request can never make the server hold or answer more parts.
inline constexpr std::size_t kMaxRanges = 1000;

// header is the Range value ("" when absent). Forms: "bytes=" then comma-separated "a-b",
// "a-" and "-n", blanks around parts ignored, numbers up to 2^63 - 1. "b" past the end is cut
// to the last byte; "a" at or past the end, and "-0", make ranges that do not overlap and are
// skipped; "-n" past the size means the whole resource.
RangeRequest parseRanges(std::string_view header, std::uint64_t size);

}  // namespace tv::http
