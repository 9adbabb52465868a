/*
 * Checks the word list format from both sides: formatWords writes it, parseWords reads a whole
 * text back, and forEachWordText hands the texts of a file to a callback one by one. Exact output
 * is compared first, then a round trip, then what the two readers accept and refuse. The readers
 * agree on which shapes are faults but differ on null entries and on what a caller has received
 * when a fault is found.
 */
#include "transcribe/words.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"

namespace tv {
namespace {

TEST(WordList, IsWrittenCompactWithShortestNumbers) {
  struct Case {
    const char* name;
    std::vector<TimedWord> words;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "[]"},
      {"whole and fractional", {{"Hello,", 1200, 2400.5}}, R"([{"text":"Hello,","start":1200,"end":2400.5}])"},
      {"shortest round trip",
       {{"a", 0.1 + 0.2, 1e-7}, {"b", 1e21, 0}},
       R"([{"text":"a","start":0.30000000000000004,"end":0.0000001},)"
       R"({"text":"b","start":1000000000000000000000,"end":0}])"},
      {"escapes", {{"<\"a\\b\">&\n", 1, 2}}, R"([{"text":"\u003c\"a\\b\"\u003e\u0026\n","start":1,"end":2}])"},
      {"invalid utf-8", {{"caf\xc3", 1, 2}}, R"([{"text":"caf\ufffd","start":1,"end":2}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatWords(c.words), c.want) << c.name;
}

TEST(WordList, ReadsBackWhatItWrites) {
  const std::vector<TimedWord> words = {{"one", 0.25, 0.5}, {"two", 2400.5, 2400.9}, {"caf\u00e9", 1e-7, 1e-7}};
  auto back = parseWords(formatWords(words));
  ASSERT_TRUE(back) << back.error().text();
  // Exact equality holds even for 1e-7, because the written digits lead back to the same double.
  EXPECT_EQ(*back, words);
}

TEST(WordList, ReadingFollowsTheJsonRules) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::vector<TimedWord> want;
  };
  // Absent members take empty text and zero times. A null entry still yields a word here, whereas
  // the streaming reader passes over it. Reading ends with the first JSON value, so text after the
  // list does no harm, but a list cut short is refused.
  const Case cases[] = {
      {"null is an empty list", "null", true, {}},
      {"empty", "[]", true, {}},
      {"keys regardless of case, unknown ignored", R"([{"TEXT":"a","Start":1,"end":2,"x":[1]}])", true, {{"a", 1, 2}}},
      {"only the first value counts", R"([{"text":"a"}] trailing)", true, {{"a", 0, 0}}},
      {"null entry is an empty word", "[null]", true, {{"", 0, 0}}},
      {"invalid utf-8 read as U+FFFD", "[{\"text\":\"x\xff\"}]", true, {{"x\uFFFD", 0, 0}}},
      {"truncated", R"([{"text":"a","start":1)", false, {}},
      {"not json", "garbage", false, {}},
      {"empty file", "", false, {}},
      {"an object", R"({"text":"a"})", false, {}},
      {"a number", "3", false, {}},
      {"entry not an object", R"(["a"])", false, {}},
      {"start as text", R"([{"text":"a","start":"1"}])", false, {}},
  };
  for (const Case& c : cases) {
    auto got = parseWords(c.json);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// The streaming reader of a word list file: the texts in order, the shapes parseWords refuses
// refused here too, and a stop asked for by the caller.
TEST(WordList, StreamedTexts) {
  test::TempDir tmp;
  // Texts ahead of a fault have already been handed over when it is found: the list with 5 as its
  // second text delivers "a" and then fails. A caller that needs all or nothing must therefore
  // discard what it gathered on failure.
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;
    bool ok;
  } cases[] = {
      {"the writer's form",
       formatWords({{"one", 0, 1}, {"Two,", 1, 2}, {"caf\u00e9", 2, 3}}),
       {"one", "Two,", "caf\u00e9"},
       true},
      {"keys in any order and any case, unknown members skipped",
       R"([{"end":1,"x":[1,{"text":"no"}],"TEXT":"a"},{"y":{"text":"no"},"text":"b"}])",
       {"a", "b"},
       true},
      {"null entries and texts", R"([{"text":"a"},null,{"text":null},{"start":1},{"text":"b"}])", {"a", "b"}, true},
      {"null document", "null", {}, true},
      {"empty list", "[]", {}, true},
      {"what follows the list is ignored", R"([{"text":"a"}] trailing)", {"a"}, true},
      {"not a list", R"({"text":"a"})", {}, false},
      {"a text that is no string", R"([{"text":"a"},{"text":5}])", {"a"}, false},
      {"a text that is a list", R"([{"text":"a"},{"text":["b"]}])", {"a"}, false},
      {"a list as an entry", R"([{"text":"a"},[1]])", {"a"}, false},
      {"a number as an entry", R"([{"text":"a"},1])", {"a"}, false},
      {"cut short", R"([{"text":"a"},{"te)", {"a"}, false},
      {"empty file", "", {}, false},
  };
  for (const auto& c : cases) {
    test::writeText(tmp / "words.json", c.file);
    std::vector<std::string> got;
    // The callback returns true to go on, and copies the view so that the check does not depend on
    // how long it stays valid.
    const auto st = forEachWordText(tmp / "words.json", [&](std::string_view t) {
      got.emplace_back(t);
      return true;
    });
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }

  test::writeText(tmp / "words.json", formatWords({{"one", 0, 1}, {"two", 1, 2}, {"three", 2, 3}}));
  std::vector<std::string> got;
  EXPECT_TRUE(forEachWordText(tmp / "words.json", [&](std::string_view t) {
    got.emplace_back(t);
    // True after "one" (1 < 2) and false after "two", so "three" is never delivered, yet the call
    // still succeeds.
    return got.size() < 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"})) << "stopped by the caller, which is no fault";

  const auto missing = forEachWordText(tmp / "none.json", [](std::string_view) { return true; });
  ASSERT_FALSE(missing);
  // Searching backwards from position 0 can match only at the very start, so this compares the
  // prefix and leaves the reason after it open.
  EXPECT_EQ(missing.error().text().rfind("open " + (tmp / "none.json").string() + ": ", 0), 0u)
      << missing.error().text();
}

}  // namespace
}  // namespace tv
