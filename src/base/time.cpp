/*
 * Turns a Time into text and back by arithmetic on Unix seconds and calendar fields. Writing with
 * an offset adds it to the instant and splits the sum into a civil date and clock; parsing checks
 * the text field by field, then subtracts the offset to get the instant again. formatUtcSeconds
 * leaves the offset out, so it shows UTC.
 */
#include "base/time.h"

#include "base/calendar.h"

#include <cstdint>

namespace tv {

namespace {

// Appends v as at least width decimal digits, zero-padded.
void appendDigits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  // Digits are collected lowest first and written out backwards; testing v at the end makes 0
  // yield one digit.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

// YYYY-MM-DDTHH:MM:SS with the separators given; a year outside 0 to 9999 keeps its sign and
// all its digits ("-005", "12345").
std::string dateTime(const CivilTime& c, char dateSep, char between) {
  std::string out;
  out.reserve(40);
  if (c.year < 0) {
    out.push_back('-');
    // Adding 1 before negating keeps the smallest signed value from overflowing: -5 becomes 4,
    // then 5, written as -005.
    appendDigits(out, static_cast<std::uint64_t>(-(c.year + 1)) + 1, 3);
  } else {
    appendDigits(out, static_cast<std::uint64_t>(c.year), 4);
  }
  out.push_back(dateSep);
  appendDigits(out, c.month, 2);
  out.push_back(dateSep);
  appendDigits(out, c.day, 2);
  out.push_back(between);
  appendDigits(out, c.hour, 2);
  out.push_back(':');
  appendDigits(out, c.minute, 2);
  out.push_back(':');
  appendDigits(out, c.second, 2);
  return out;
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
    out.push_back('.');
    std::int32_t nanos = t.nanos;
    int width = 9;
    // Ends only because nanos is not zero here. Each dropped zero narrows the field: 5000000
    // becomes 5 with width 3, written as .005.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    appendDigits(out, static_cast<std::uint64_t>(nanos), width);
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    const int a = t.offset < 0 ? -t.offset : t.offset;
    out.push_back(t.offset < 0 ? '-' : '+');
    appendDigits(out, static_cast<std::uint64_t>(a / 3600), 2);
    out.push_back(':');
    appendDigits(out, static_cast<std::uint64_t>(a / 60 % 60), 2);
  }
  return out;
}

std::optional<Time> parseRfc3339(std::string_view s) {
  unsigned y, mo, d, h, mi, sec;
  // The size test comes before any fixed index is read; 20 is the 19 characters of date and time
  // plus at least a Z.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  // A leap second, 60, is refused.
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
    // Scales a short fraction to nanoseconds: .5 gives 5, then eight more zeros make 500000000.
    // Digits past the ninth were read but dropped, not rounded.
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
    // For -05:30 this is -(18000 + 1800) = -19800; subtracting it below moves the instant later,
    // as UTC is ahead of that clock.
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
