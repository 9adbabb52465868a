/*
 * Checks the conversion between Unix seconds and HTTP dates in both directions. The standard form
 * is written and read back, while the two older forms and malformed texts are only parsed. Parsing
 * yields an empty optional on failure, so a valid date of 0 or -1 stays distinct from an error.
 */
#include <gtest/gtest.h>

#include "http/date.h"

namespace tv::http {
namespace {

TEST(HttpDate, Format) {
  const struct {
    std::int64_t unix;
    const char* text;
  } rows[] = {
      {1614834367, "Thu, 04 Mar 2021 05:06:07 GMT"},   {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},           {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  // Each row runs both ways, including a second before 1970, a leap day and the last second of a
  // four-digit year.
  for (const auto& row : rows) {
    EXPECT_EQ(formatHttpDate(row.unix), row.text) << row.unix;
    EXPECT_EQ(parseHttpDate(row.text), row.unix) << row.text;
  }
}

TEST(HttpDate, Parse) {
  // The asctime form pads a one-digit day with a blank, as in "Mar  4". Days are checked against
  // the month and year, so 29 Feb 2021 fails.
  const struct {
    const char* text;
    std::optional<std::int64_t> unix;
  } rows[] = {
      {"Thursday, 04-Mar-21 05:06:07 GMT", 1614834367},
      {"Thursday, 04-Mar-69 05:06:07 GMT", -26160833},  // two-digit years from 69 are 19xx
      {"Thu Mar  4 05:06:07 2021", 1614834367},
      {"Thu Mar 14 05:06:07 2021", 1615698367},
      {"thu, 04 mar 2021 05:06:07 GMT", 1614834367},  // names in any letter case
      {"Thu, 04 Mar 2021 5:06:07 GMT", 1614834367},   // a one-digit hour
      {"Thu, 4 Mar 2021 05:06:07 GMT", std::nullopt},
      {"Thu, 04 Mar 2021 05:06:07 UTC", std::nullopt},
      {"Thu, 04 Mar 2021 05:06:07", std::nullopt},
      {"Thu, 04 Mar 2021 05:06:07 GMT ", std::nullopt},
      {"Thu, 31 Apr 2021 05:06:07 GMT", std::nullopt},
      {"Thu, 29 Feb 2021 05:06:07 GMT", std::nullopt},
      {"Thu, 04 Mar 2021 24:00:00 GMT", std::nullopt},
      {"Thu, 04 Mar 2021 05:60:00 GMT", std::nullopt},
      {"Xyz, 04 Mar 2021 05:06:07 GMT", std::nullopt},
      {"2021-03-04T05:06:07Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parseHttpDate(row.text), row.unix) << row.text;
}

}  // namespace
}  // namespace tv::http
