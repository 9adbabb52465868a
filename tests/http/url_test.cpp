/*
 * Checks the URL helpers by tables: each test runs rows of input and wanted result through one
 * function. Failures name the input, and the EXPECT checks let the remaining rows run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"

namespace tv::http {
namespace {

// One broken escape fails the whole text: "a%4" gives nullopt, not "a". A plus turns into a space
// only on request, and an escaped one (%2B) stays a plus even then.
TEST(Url, PercentDecode) {
  struct Case {
    std::string_view in;
    bool plusIsSpace;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", false, "plain"},    {"a%20b", false, "a b"},
      {"%41%62", false, "Ab"},      {"%e2%80%93", false, "\xe2\x80\x93"},
      {"a+b", false, "a+b"},        {"a+b", true, "a b"},
      {"%2B", true, "+"},           {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},   {"%4", false, std::nullopt},
      {"a%4", false, std::nullopt}, {"%zz", false, std::nullopt},
      {"%4g", false, std::nullopt}, {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in, c.plusIsSpace), c.want) << '"' << c.in << '"';
}

// ".." at the root stays there, so "/../a" gives "/a". A trailing slash survives, but "/a/b/.."
// ends without one, and "..." is an ordinary name.
TEST(Url, CleanPath) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "/"},          {"/", "/"},
      {"/a", "/a"},       {"/a/", "/a/"},
      {"//a", "/a"},      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/../b", "/b"},
      {"/..", "/"},       {"/../a", "/a"},
      {"/a/b/..", "/a"},  {"/a/b/../", "/a/"},
      {"a/b", "/a/b"},    {"/a//b/../c/", "/a/c/"},
      {"/./", "/"},       {"/...", "/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << '"' << c.in << '"';
}

TEST(Url, SplitTarget) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string path, query;
  } cases[] = {
      {"/", true, "/", ""},
      {"/a/b?x=1&y", true, "/a/b", "x=1&y"},
      {"/a?", true, "/a", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"*", true, "*", ""},
      {"http://host:8765/pairs?x", true, "/pairs", "x"},
      {"http://host", true, "", ""},
      {"http://host?q", true, "", "q"},
      {"svn+ssh://h/p", true, "/p", ""},
      {"", false, "", ""},
      {"pairs", false, "", ""},
      {"://host/p", false, "", ""},
      {"ht tp://host/p", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = splitTarget(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << '"' << c.in << '"';
    // A row that is meant to be refused has no parts to compare.
    if (!got) continue;
    EXPECT_EQ(got->path, c.path) << '"' << c.in << '"';
    EXPECT_EQ(got->rawQuery, c.query) << '"' << c.in << '"';
  }
}

// The first usable pair wins: "a=%zz&a=ok" skips the broken value, and "a=1;b=2&a=3" skips the
// pair holding a semicolon and gives "3". A key without "=" gives "", an absent key nullopt.
TEST(Url, QueryValue) {
  struct Case {
    std::string_view query, key;
    std::optional<std::string> want;
  } cases[] = {
      {"a=1&b=2", "b", "2"},     {"a=1&a=2", "a", "1"},   {"a", "a", ""},        {"a=", "a", ""},
      {"a=x+y%21", "a", "x y!"}, {"a%20b=1", "a b", "1"}, {"a+b=1", "a b", "1"}, {"a=1;b=2&a=3", "a", "3"},
      {"a=%zz&a=ok", "a", "ok"}, {"&&a=1&", "a", "1"},    {"a=1=2", "a", "1=2"}, {"ab=1", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, c.key), c.want) << c.query << " " << c.key;
}

// There is always one part more than there are slashes: "" gives one empty part and "a//b/" gives
// four.
TEST(Url, SplitAtSlashes) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a/b", {"a", "b"}}, {"a//b/", {"a", "", "b", ""}}, {"/a", {"", "a"}}, {"/", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAtSlashes(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace tv::http
