// Points in time as records store them: an instant with the UTC offset it was taken in, written
// as RFC 3339 with up to nine fraction digits (trailing zeros dropped) and the offset ("Z" for
// zero). The zero time, which marks "never", is midnight UTC on 1 January of the year 1 and is
// written 0001-01-01T00:00:00Z. The current time comes from platform/local_time.h. A plain
// value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

struct Time {
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unixSeconds = kZeroUnixSeconds;
  std::int32_t nanos = 0;   // 0 to 999999999
  std::int32_t offset = 0;  // seconds east of UTC, used only for writing

  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }

  friend bool operator==(const Time& a, const Time& b) {
    return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos && a.offset == b.offset;
  }
};

std::string formatRfc3339(const Time& t);
// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)"; nullopt for anything else.
std::optional<Time> parseRfc3339(std::string_view text);
// UTC, whole seconds: "2006-01-02T15:04:05Z".
std::string formatUtcSeconds(const Time& t);
// Local wall clock of t (its own offset) as "YYYY/MM/DD hh:mm:ss".
std::string formatLogStamp(const Time& t);

}  // namespace tv
