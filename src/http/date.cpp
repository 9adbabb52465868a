/*
 * Turns Unix seconds into an HTTP date and back. Reading hands the text to a fresh Scanner for
 * each of three layouts in turn, and the first that fits wins. A Scanner eats the text from the
 * front and only remembers that something failed, so a layout is a plain run of steps with no
 * checks between them. toUnix then looks at that one flag and at the field ranges before it
 * computes the time.
 */
#include "base/text.h"
#include "http/date.h"

#include <array>

#include "base/calendar.h"

namespace tv::http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads with zeros to width digits; the sign comes first and is not counted, so -5 at width 4 gives
// "-0005".
void appendNumber(std::string& out, std::int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

// Reads a date field by field; any mismatch leaves ok false.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  // Text left over counts as a failure, so a date followed by anything else is refused.
  bool ok() const { return ok_ && s_.empty(); }

  void literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) == lit) s_.remove_prefix(lit.size());
    else ok_ = false;
  }
  // A day name, short ("Mon") or long ("Monday"); letter case does not matter.
  void dayName(bool full) {
    // The day name is only skipped: nothing compares it with the date that follows.
    for (const std::string_view day : kDays) {
      const std::string_view want = full ? day : day.substr(0, 3);
      if (equalFoldAscii(s_.substr(0, want.size()), want)) {
        s_.remove_prefix(want.size());
        return;
      }
    }
    ok_ = false;
  }
  int month() {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (equalFoldAscii(s_.substr(0, 3), kMonths[i])) {
        s_.remove_prefix(3);
        return static_cast<int>(i) + 1;
      }
    }
    ok_ = false;
    return 1;
  }
  // minDigits to maxDigits decimal digits.
  int number(std::size_t minDigits, std::size_t maxDigits) {
    // Stops at maxDigits even when more digits follow: with at most 2, "123" gives 12 and leaves
    // "3" for the next step to trip over. The callers ask for at most 4 digits, so v cannot
    // overflow.
    std::size_t n = 0;
    int v = 0;
    while (n < maxDigits && n < s_.size() && s_[n] >= '0' && s_[n] <= '9') v = v * 10 + (s_[n++] - '0');
    if (n < minDigits) ok_ = false;
    s_.remove_prefix(n);
    return v;
  }
  // A time zone name of upper-case letters; every one is read as UTC, as GMT is the only one
  // HTTP allows.
  void zone() {
    std::size_t n = 0;
    while (n < s_.size() && s_[n] >= 'A' && s_[n] <= 'Z') ++n;
    if (n < 3 || n > 5) ok_ = false;
    s_.remove_prefix(n);
  }
  void skipBlank() {
    if (!s_.empty() && s_.front() == ' ') s_.remove_prefix(1);
  }

 private:
  std::string_view s_;
  bool ok_ = true;
};

struct Fields {
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

std::optional<std::int64_t> toUnix(bool ok, const Fields& f) {
  if (!ok) return std::nullopt;
  // The numbers are read from digits alone, so only the day needs a lower bound. A second of 60 (a
  // leap second) is refused.
  if (f.day < 1 || static_cast<unsigned>(f.day) > daysInMonth(f.year, static_cast<unsigned>(f.month)) || f.hour > 23 ||
      f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

void clock(Scanner& sc, Fields& f) {
  f.hour = sc.number(1, 2);
  sc.literal(":");
  f.minute = sc.number(2, 2);
  sc.literal(":");
  f.second = sc.number(2, 2);
}

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  // Division rounds toward zero, so a negative time with part of a day left over belongs to the
  // day before: -1 gives 0, corrected to -1, and the weekday below is (-1 + 7 + 4) % 7 = 3,
  // Wednesday.
  if (unixSeconds % 86400 < 0) --days;
  const CivilTime c = civilFromUnixSeconds(unixSeconds);
  const std::int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday

  std::string out(kDays[static_cast<std::size_t>(weekday)].substr(0, 3));
  out += ", ";
  appendNumber(out, c.day, 2);
  out.append(" ").append(kMonths[c.month - 1]).append(" ");
  appendNumber(out, c.year, 4);
  out += " ";
  appendNumber(out, c.hour, 2);
  out += ":";
  appendNumber(out, c.minute, 2);
  out += ":";
  appendNumber(out, c.second, 2);
  out += " GMT";
  return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  {  // "Mon, 02 Jan 2006 15:04:05 GMT"
    Scanner sc(text);
    Fields f;
    sc.dayName(false);
    sc.literal(", ");
    f.day = sc.number(2, 2);
    sc.literal(" ");
    f.month = sc.month();
    sc.literal(" ");
    f.year = sc.number(4, 4);
    sc.literal(" ");
    clock(sc, f);
    sc.literal(" GMT");
    // Tests whether there is a time, not its value: 0, the epoch itself, is returned too.
    if (auto t = toUnix(sc.ok(), f)) return t;
  }
  {  // "Monday, 02-Jan-06 15:04:05 GMT"; two-digit years from 69 on are in the 1900s
    Scanner sc(text);
    Fields f;
    sc.dayName(true);
    sc.literal(", ");
    f.day = sc.number(2, 2);
    sc.literal("-");
    f.month = sc.month();
    sc.literal("-");
    const int yy = sc.number(2, 2);
    f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
    sc.literal(" ");
    clock(sc, f);
    sc.literal(" ");
    sc.zone();
    if (auto t = toUnix(sc.ok(), f)) return t;
  }
  {  // "Mon Jan  2 15:04:05 2006"
    Scanner sc(text);
    Fields f;
    sc.dayName(false);
    sc.literal(" ");
    f.month = sc.month();
    sc.literal(" ");
    // A one-digit day is padded with a second blank ("Jan  2") and a two-digit one is not ("Jan
    // 12"), so this blank is optional.
    sc.skipBlank();
    f.day = sc.number(1, 2);
    sc.literal(" ");
    clock(sc, f);
    sc.literal(" ");
    f.year = sc.number(4, 4);
    if (auto t = toUnix(sc.ok(), f)) return t;
  }
  return std::nullopt;
}

}  // namespace tv::http
