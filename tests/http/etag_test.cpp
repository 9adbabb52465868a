/*
 * Checks how entity tags are cut out of a header and how an If-None-Match list is compared with
 * the current tag. Both tests are tables of literal header values, with no server involved.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "http/etag.h"

namespace tv::http {
namespace {

TEST(Etag, ScanTakesTheFirstWellFormedTag) {
  struct Case {
    std::string_view in, tag, rest;
  } cases[] = {
      {"\"abc\"", "\"abc\"", ""},
      {"W/\"abc\"", "W/\"abc\"", ""},
      {"  \"a\" , \"b\"", "\"a\"", " , \"b\""},
      {"\"\"", "\"\"", ""},
      {"\"a\"rest", "\"a\"", "rest"},
      {"\"\xc3\xa4\"", "\"\xc3\xa4\"", ""},
      {"abc", "", ""},
      {"\"abc", "", ""},
      {"\"", "", ""},
      {"W/", "", ""},
      {"w/\"a\"", "", ""},
      {"\"a b\"", "", ""},
      {"\"a\x7f\"", "", ""},
      {"", "", ""},
  };
  // The rest begins right after the closing quote, so a separator stays in it. On failure both
  // parts are empty.
  for (const auto& c : cases) {
    const auto [tag, rest] = scanEtag(c.in);
    EXPECT_EQ(tag, c.tag) << c.in;
    EXPECT_EQ(rest, c.rest) << c.in;
  }
}

TEST(Etag, IfNoneMatchUsesTheWeakComparison) {
  constexpr std::string_view kTag = "\"v1\"";
  // W/ is ignored when comparing, letter case is not. Empty items are skipped, but a malformed one
  // ends the search, so the last row misses.
  struct Case {
    std::string_view list;
    bool hits;
  } cases[] = {
      {"\"v1\"", true},
      {"W/\"v1\"", true},
      {"*", true},
      {" \"v0\", \"v1\"", true},
      {",,\"v1\"", true},
      {"\"v0\" , *", true},
      {"\"v0\"", false},
      {"\"V1\"", false},
      {"v1", false},
      {"", false},
      {"bad, \"v1\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(noneMatchHits(c.list, kTag), c.hits) << c.list;
}

}  // namespace
}  // namespace tv::http
