/*
 * Compares the JSON writer's output byte for byte, from single strings and numbers up to a nested
 * document. The first two tests call the append functions that the tables exercise value by value;
 * the last chains calls on a writer, which places commas, colons and line breaks itself, and takes
 * the finished text at the end.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace tv {
namespace {

TEST(JsonWriter, StringsAreEscapedExactly) {
  struct Case {
    const char* name;
    // The row of control bytes gives its length, 3, because its last byte is NUL and would
    // otherwise be lost.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control bytes", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"markup", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid multi-byte kept", "Zoë – 日本 😀", "\"Zoë – 日本 😀\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"character cut short", "ab\xC3", R"("ab\ufffd")"},
      {"three-byte character cut after two", "\xE2\x80", R"("\ufffd\ufffd")"},
      {"overlong encoding", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate half", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"DEL is not escaped", "\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(JsonWriter, NumbersAreShortestWithoutExponent) {
  struct Case {
    // The digits are the fewest that read back as the same double, so 0.1 stays short while
    // 0.30000000000000004 needs all of its digits. Infinity has no form in JSON and is written as
    // 0.
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1200, "1200"},
      {2400.5, "2400.5"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {0.30000000000000004, "0.30000000000000004"},
      {3723.5, "3723.5"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, CompactAndIndentedForms) {
  // One sequence of calls serves both forms, so the two results may differ only in white space.
  // The empty list and object come first because they must stay [] and {} even when indented.
  auto build = [](JsonWriter w) {
    w.beginObject().key("a").integer(1).key("list").beginArray().endArray().key("obj").beginObject().endObject();
    w.key("nested").beginObject().key("x").boolean(true).key("y").null().endObject();
    w.key("words").beginArray().string("a").number(0.5).endArray().endObject();
    return w.take();
  };
  EXPECT_EQ(build(JsonWriter()), R"({"a":1,"list":[],"obj":{},"nested":{"x":true,"y":null},"words":["a",0.5]})");
  EXPECT_EQ(
      build(JsonWriter(2)),
      "{\n  \"a\": 1,\n  \"list\": [],\n  \"obj\": {},\n  \"nested\": {\n    \"x\": true,\n    \"y\": null\n  },\n"
      "  \"words\": [\n    \"a\",\n    0.5\n  ]\n}");
}

}  // namespace
}  // namespace tv
