// Words compared as a reader would: punctuation, case and typography never make a difference.
#include "match/reader_words.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// The rows pin down which characters join and which part: an apostrophe or soft hyphen between
// letters vanishes and the word stays whole, while a hyphen, a full stop or an invalid byte ends
// it, so "3.14" gives "3" and "14".
TEST(ReaderWords, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", {}},
      {"punctuation and case",
       "\u201cCall me Ishmael,\u201d he said -- twice!",
       {"call", "me", "ishmael", "he", "said", "twice"}},
      {"apostrophe inside a word", "Don't DON\u2019T don\u02BCt", {"dont", "dont", "dont"}},
      {"apostrophes at the edges part words",
       "'tis the dogs' rock 'n' roll",
       {"tis", "the", "dogs", "rock", "n", "roll"}},
      {"ligature", "\uFB01ne o\uFB03ce", {"fine", "office"}},
      {"full-width letters", "\uFF28\uFF45\uFF4C\uFF4C\uFF4F", {"hello"}},
      {"case folding beyond lower-casing", "STRASSE Stra\u00DFe", {"strasse", "strasse"}},
      {"composed and decomposed forms", "na\u00EFve nai\u0308ve", {"na\u00EFve", "na\u00EFve"}},
      {"hyphens and numbers", "well-known 3.14 1984", {"well", "known", "3", "14", "1984"}},
      {"Cyrillic",
       "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!",
       {"\u043F\u0440\u0438\u0432\u0435\u0442", "\u043C\u0438\u0440"}},
      {"a script without blanks is one word a run",
       "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3002\u6B21",
       {"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", "\u6B21"}},
      {"marks inside words stay", "\u0915\u093F\u0924\u093E\u092C", {"\u0915\u093F\u0924\u093E\u092C"}},
      {"invalid UTF-8 parts words",
       "ab\xFF"
       "cd caf\xC3",
       {"ab", "cd", "caf"}},
      {"invisible marks inside words go",
       "won\u00ADder\u00ADful wo\u200Brd wo\u2060rd \uFEFFword wo\u200Drd",
       {"wonderful", "word", "word", "word", "word"}},
      {"a soft hyphen between words is no blank", "one\u00AD two", {"one", "two"}},
      {"white space of all kinds", "a\u00A0b\u2003c\td\ne", {"a", "b", "c", "d", "e"}},
  };
  // Whole vectors are compared, so an extra, missing or misplaced word fails the row; the loop
  // still goes on to the later rows.
  for (const auto& c : cases) EXPECT_EQ(readerWords(c.text), c.want) << c.name;
}

TEST(ReaderWords, HashesAgreeAcrossFormsAndStopAtTheLimit) {
  WordHashes a(100), b(100);
  // Both texts come to the same four words, far below the limit of 100, so neither list is cut
  // short.
  a.add("\u201CDon\u2019t,\u201D said \uFF2D\uFF52. Stra\u00DFe.");
  b.add("dont said MR strasse");
  EXPECT_EQ(a.hashes(), b.hashes());

  // The limit counts words over all calls: "one two" leaves room for one more, so the second call
  // adds only "three" and the third nothing.
  WordHashes capped(3);
  capped.add("one two");
  capped.add("three four five");
  capped.add("six");
  EXPECT_TRUE(capped.full());
  WordHashes first(10);
  first.add("one two three");
  // Equality also shows that a call's end parts words: "two" and "three" do not run together.
  EXPECT_EQ(capped.hashes(), first.hashes());
}

}  // namespace
}  // namespace tv
