#include "base/time.h"

#include "base/calendar.h"

#include <cstdio>

namespace tv {

namespace {

std::string dateTime(const CivilTime& c, char dateSep, char between) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%c%02u%c%02u%c%02u:%02u:%02u", static_cast<long long>(c.year), dateSep,
                c.month, dateSep, c.day, between, c.hour, c.minute, c.second);
  return buf;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatRfc3339(const Time& t) {
  std::string out = dateTime(civilFromUnixSeconds(t.unixSeconds + t.offset), '-', 'T');
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    const int a = t.offset < 0 ? -t.offset : t.offset;
    char off[16];
    std::snprintf(off, sizeof off, "%c%02d:%02d", t.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += off;
  }
  return out;
}

std::optional<Time> parseRfc3339(std::string_view s) {
  unsigned y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return std::nullopt;
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    unsigned oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = static_cast<int>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  Time t;
  t.unixSeconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

std::string formatUtcSeconds(const Time& t) { return dateTime(civilFromUnixSeconds(t.unixSeconds), '-', 'T') + "Z"; }

std::string formatLogStamp(const Time& t) { return dateTime(civilFromUnixSeconds(t.unixSeconds + t.offset), '/', ' '); }

}  // namespace tv
