/*
 * Walks the comma-separated parts of a Range value once and turns each into a start and length
 * already cut to the resource's size. A malformed part ends the walk at once, while a part that
 * misses the resource is only noted. The kind is settled after the last part, from how many ranges
 * overlapped and whether a limit was passed.
 */
#include "http/ranges.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "http/blanks.h"

namespace tv::http {
namespace {

// Decimal digits only, at most 2^63 - 1 (larger numbers make the range invalid, as they would
// for a parser of signed 64-bit numbers).
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a value too large for 64 bits through ec; the check below then halves what
  // is accepted.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest parseRanges(std::string_view header, std::uint64_t size) {
  RangeRequest out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) {
    out.kind = RangeRequest::kInvalid;
    return out;
  }
  header.remove_prefix(kPrefix.size());

  bool noOverlap = false;
  std::size_t count = 0;
  std::uint64_t sum = 0;
  bool ignored = false;  // too many bytes or parts: the whole resource goes out
  for (;;) {
    const std::size_t comma = header.find(',');
    const std::string_view part = trimBlanks(header.substr(0, comma));
    // Without a comma the rest is the last part. Empty parts are passed over, so "bytes=,0-4,"
    // holds one range and "bytes=" alone ends as kWhole.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (!part.empty()) {
      // Only the first dash splits: "1-2-3" leaves "2-3" as the last number, which number()
      // rejects.
      const std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return {RangeRequest::kInvalid, {}};
      const std::string_view first = trimBlanks(part.substr(0, dash));
      const std::string_view last = trimBlanks(part.substr(dash + 1));
      ByteRange r;
      bool skip = false;
      if (first.empty()) {
        const auto n = number(last);
        if (!n) return {RangeRequest::kInvalid, {}};
        // With size 1000, "-200" gives start 800 and length 200, and "-5000" gives start 0 and
        // length 1000. Taking the smaller value first keeps the subtraction from wrapping.
        const std::uint64_t take = std::min(*n, size);
        r.start = size - take;
        r.length = take;
        skip = take == 0;
      } else {
        const auto a = number(first);
        if (!a) return {RangeRequest::kInvalid, {}};
        // This is tested before last is read, and it also catches size 0, so size - 1 below cannot
        // wrap.
        if (*a >= size) {
          skip = true;
        } else {
          r.start = *a;
          if (last.empty()) {
            r.length = size - *a;
          } else {
            const auto b = number(last);
            if (!b || *b < *a) return {RangeRequest::kInvalid, {}};
            // Both ends are inclusive, hence the + 1: with size 1000, "990-2000" is cut to
            // 990-999, a length of 10.
            r.length = std::min(*b, size - 1) - *a + 1;
          }
        }
      }
      if (skip) {
        noOverlap = true;
      } else {
        ++count;
        // Each length is at most size < 2^63, so the sum cannot wrap before it passes size.
        if (!ignored) sum += r.length;
        // A sum equal to size still passes: for size 1000, "0-499,500-999" is served as ranges,
        // while "0-,0-0" adds up to 1001 and gets the whole resource. The walk goes on after that,
        // since a later malformed part must still make the request invalid.
        if (sum > size || count > kMaxRanges) {
          ignored = true;
          out.ranges.clear();
          out.ranges.shrink_to_fit();
        }
        if (!ignored) out.ranges.push_back(r);
      }
    }
    if (comma == std::string_view::npos) break;
  }

  // Skipped parts matter only when nothing overlapped: for size 1000, "2000-,0-9" is answered with
  // the one range 0-9.
  if (count == 0) {
    out.kind = noOverlap ? RangeRequest::kNoOverlap : RangeRequest::kWhole;
  } else {
    out.kind = ignored ? RangeRequest::kWhole : RangeRequest::kRanges;
  }
  if (out.kind != RangeRequest::kRanges) out.ranges.clear();
  return out;
}

}  // namespace tv::http
