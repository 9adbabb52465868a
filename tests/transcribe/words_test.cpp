#include "transcribe/words.h"

#include <gtest/gtest.h>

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
      {"whole and fractional", {{"Hello,", 1200, 2400.5}},
       R"([{"text":"Hello,","start":1200,"end":2400.5}])"},
      {"shortest round trip", {{"a", 0.1 + 0.2, 1e-7}, {"b", 1e21, 0}},
       R"([{"text":"a","start":0.30000000000000004,"end":0.0000001},)"
       R"({"text":"b","start":1000000000000000000000,"end":0}])"},
      {"escapes", {{"<\"a\\b\">&\n", 1, 2}},
       R"([{"text":"\u003c\"a\\b\"\u003e\u0026\n","start":1,"end":2}])"},
      {"invalid utf-8", {{"caf\xc3", 1, 2}}, R"([{"text":"caf\ufffd","start":1,"end":2}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatWords(c.words), c.want) << c.name;
}

TEST(WordList, ReadsBackWhatItWrites) {
  const std::vector<TimedWord> words = {{"one", 0.25, 0.5}, {"two", 2400.5, 2400.9},
                                        {"caf\u00e9", 1e-7, 1e-7}};
  auto back = parseWords(formatWords(words));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, words);
}

TEST(WordList, ReadingFollowsTheJsonRules) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::vector<TimedWord> want;
  };
  const Case cases[] = {
      {"null is an empty list", "null", true, {}},
      {"empty", "[]", true, {}},
      {"keys regardless of case, unknown ignored",
       R"([{"TEXT":"a","Start":1,"end":2,"x":[1]}])", true, {{"a", 1, 2}}},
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

}  // namespace
}  // namespace tv
