// The sentence breaks of ICU through the seam, on both sides: where sentences end in UTF-8
// text, with characters outside the Basic Multilingual Plane (two UTF-16 units each) before a
// break, so that an offset mapped back wrongly shows. The Windows side needs the icu.dll of
// Windows 10 1903 and later (under Wine, scripts/test-windows puts one built from Debian's ICU
// in the system folder); where there is none it must say so, and the cases are skipped with
// that text.
#include "platform/sentence_breaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::platform {
namespace {

// The text's sentences, cut at the breaks.
Result<std::vector<std::string>> sentences(std::string_view text) {
  const auto breaks = sentenceBreaks(text, "en@ss=standard");
  if (!breaks) return fail(breaks.error());
  std::vector<std::string> out;
  std::size_t from = 0;
  for (const std::size_t end : *breaks) {
    if (end <= from) return fail("breaks do not rise");
    out.emplace_back(text.substr(from, end - from));
    from = end;
  }
  return out;
}

bool missingIcu(const Result<std::vector<std::string>>& r) {
  return !r && r.error().text().find("icu.dll") != std::string::npos;
}

TEST(SentenceBreaks, CutsTextIntoSentences) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"plain", "It rained. We stayed in! Did you? Yes.", {"It rained. ", "We stayed in! ", "Did you? ", "Yes."}},
      {"abbreviation", "Mr. Smith came. He left.", {"Mr. Smith came. ", "He left."}},
      {"decimal and lower case", "It cost 3.50 dollars. e.g. this one.", {"It cost 3.50 dollars. e.g. this one."}},
      {"quotes", "\xE2\x80\x9CStop.\xE2\x80\x9D She did.", {"\xE2\x80\x9CStop.\xE2\x80\x9D ", "She did."}},
      {"paragraph separator", "Chapter One\xE2\x80\xA9It began", {"Chapter One\xE2\x80\xA9", "It began"}},
      {"astral characters",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 Hi. \xF0\x9F\x98\x80 Yo.",
       {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 Hi. ", "\xF0\x9F\x98\x80 Yo."}},
      {"accents", "Caf\xC3\xA9 noir. Cr\xC3\xA8me.", {"Caf\xC3\xA9 noir. ", "Cr\xC3\xA8me."}},
      {"no end mark", "no end", {"no end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sentences(c.text);
    if (missingIcu(got)) GTEST_SKIP() << got.error().text();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SentenceBreaks, EmptyTextHasNone) {
  const auto got = sentences("");
  if (missingIcu(got)) GTEST_SKIP() << got.error().text();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->empty());
}

// Invalid bytes count as one character each and no offset falls inside a character.
TEST(SentenceBreaks, InvalidUtf8StaysWhole) {
  const std::string text = "Bad \xFF\xFE byte. Then \xC3\xA9t\xC3\xA9.";
  const auto got = sentences(text);
  if (missingIcu(got)) GTEST_SKIP() << got.error().text();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"Bad \xFF\xFE byte. ", "Then \xC3\xA9t\xC3\xA9."}));
}

}  // namespace
}  // namespace tv::platform
