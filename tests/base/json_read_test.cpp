/*
 * Pins down how forgiving the JSON reader is. A text is parsed into a value, and fields are then
 * read from it by key into typed variables, whose type decides what the field may hold. Text after
 * the first value, broken UTF-8 and keys in another letter case are tolerated; a cut-off text or a
 * value of the wrong type is refused.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(JsonRead, OnlyTheFirstValueCounts) {
  auto v = parseJson(R"({"batch":"a1"} trailing garbage {)");
  ASSERT_TRUE(v) << v.error().text();
  std::string batch;
  ASSERT_TRUE(readField(*v, "batch", batch));
  EXPECT_EQ(batch, "a1");
  EXPECT_FALSE(parseJson("{\"batch\":"));
  EXPECT_FALSE(parseJson(""));
}

TEST(JsonRead, InvalidUtf8BecomesReplacementCharacter) {
  // C3 opens a two-byte character, but the closing quote follows. Only the stray byte is replaced,
  // by U+FFFD (EF BF BD), and the quote still ends the string.
  auto v = parseJson("{\"text\":\" caf\xC3\"}");
  ASSERT_TRUE(v) << v.error().text();
  std::string text;
  ASSERT_TRUE(readField(*v, "text", text));
  EXPECT_EQ(text, " caf\xEF\xBF\xBD");
}

TEST(JsonRead, KeysMatchWithoutLetterCaseExactWinning) {
  auto v = parseJson(R"({"BATCH":"upper","Title":"t"})");
  ASSERT_TRUE(v);
  std::string batch, title;
  ASSERT_TRUE(readField(*v, "batch", batch));
  ASSERT_TRUE(readField(*v, "title", title));
  EXPECT_EQ(batch, "upper");
  EXPECT_EQ(title, "t");
  // The folded match stands first here, so taking the first key that fits would give "folded".
  auto both = parseJson(R"({"Batch":"folded","batch":"exact"})");
  ASSERT_TRUE(both);
  ASSERT_TRUE(readField(*both, "batch", batch));
  EXPECT_EQ(batch, "exact");
}

TEST(JsonRead, FieldRules) {
  auto v = parseJson(R"({"s":"x","i":7,"f":1.5,"whole":2.0,"n":null,"b":true,"big":18446744073709551615})");
  ASSERT_TRUE(v);
  std::string s = "keep";
  std::int64_t i = -1;
  double d = 0;
  bool b = false;
  // A missing key and a null both succeed and leave the variable alone, so a value set beforehand
  // acts as the default.
  EXPECT_TRUE(readField(*v, "missing", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(readField(*v, "n", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(readField(*v, "i", i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(readField(*v, "f", i)) << "1.5 is not a whole number";
  EXPECT_FALSE(readField(*v, "whole", i)) << "2.0 is written as a fraction";
  EXPECT_FALSE(readField(*v, "big", i)) << "past int64";
  EXPECT_FALSE(readField(*v, "s", i));
  EXPECT_FALSE(readField(*v, "i", s));
  // A whole number may fill a double, though a fraction may not fill an integer.
  EXPECT_TRUE(readField(*v, "i", d));
  EXPECT_EQ(d, 7);
  EXPECT_TRUE(readField(*v, "b", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(readField(*v, "s", b));
  EXPECT_TRUE(requireObject(*v));
  EXPECT_FALSE(requireObject(*parseJson("[1]")));
}

}  // namespace
}  // namespace tv
