// Calendar arithmetic on the proleptic Gregorian calendar, counted from 1970-01-01 UTC
// (H. Hinnant's algorithms). Pure; safe from any thread.
#pragma once

#include <cstdint>

namespace tv {

// A UTC date and wall clock broken into fields; month 1 to 12, day 1 to 31.
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of the date y-m-d (m 1 to 12, d 1 to 31; no range check).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);
// The date and clock of a count of seconds since 1970-01-01T00:00:00Z (negative before it).
CivilTime civilFromUnixSeconds(std::int64_t s);
// Days in month m (1 to 12) of year y.
unsigned daysInMonth(std::int64_t y, unsigned m);

}  // namespace tv
