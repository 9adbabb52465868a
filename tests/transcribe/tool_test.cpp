// The pure pieces of the tool runner: the error tail, the last line, the duration report.
#include <gtest/gtest.h>

#include <string>

#include "transcribe/tool.h"

namespace tv {
namespace {

// Tail holds up to 8192 bytes whole; one byte more makes it drop all but the last 4096. Its length
// therefore varies between writes, and callers can rely only on having the end of the output.
TEST(Tail, KeepsTheEndOfTheErrorOutput) {
  {
    Tail t;
    const std::string exact(8192, 'a');
    EXPECT_EQ(t.write(exact), 8192u);
    EXPECT_EQ(t.text(), exact) << "exactly 8192 bytes stay whole";
  }
  {
    Tail t;
    std::string over(8192, 'a');
    over += 'z';
    // Marks index 4097, the first byte that must be kept, so a cut one byte off in either
    // direction shows.
    over.replace(8193 - 4096, 1, "b");
    // The count returned is that of the bytes given, including those dropped.
    EXPECT_EQ(t.write(over), 8193u);
    EXPECT_EQ(t.text(), over.substr(8193 - 4096)) << "8193 bytes leave their last 4096";
  }
  {
    Tail t;
    std::string all;
    for (int i = 0; i < 5000; ++i) {
      const std::string piece = "line " + std::to_string(i) + "\n";
      t.write(piece);
      all += piece;
    }
    // The 5000 pieces come to 48890 bytes, so several cuts have happened. Where the last one fell
    // doesn't matter: the text must be a suffix of everything written.
    ASSERT_LE(t.text().size(), 8192u);
    EXPECT_EQ(all.substr(all.size() - t.text().size()), t.text()) << "many small writes";
  }
}

TEST(LastLine, IsTheLastNonBlankLineTrimmed) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"blanks and line ends", " \n\t\r\n  \n", ""},
      {"a, b and two empty lines", "a\nb\n\n\n", "b"},
      {"crlf and padding", "first\r\n  second line \r\n", "second line"},
      {"unicode white space", "x\n\u00a0last\u3000\n\u2028", "last"},
      {"single line", "only", "only"},
  };
  for (const Case& c : cases) EXPECT_EQ(lastLine(c.text), c.want) << c.name;
}

TEST(ParseDuration, ReadsTheFirstDurationOfTheReport) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    double seconds;
  };
  // Hours may have any number of digits that fits, as in 123 * 3600 + 1.25 = 442801.25, but
  // minutes need two.
  const Case cases[] = {
      {"hours minutes fraction", "  Duration: 1:02:03.5, start: 0.000000", true, 3723.5},
      {"twenty minutes", "Duration: 00:20:00.00, bitrate", true, 1200},
      {"leading zero seconds", "Duration: 00:00:05.37", true, 5.37},
      {"no fraction", "Duration: 10:00:00", true, 36000},
      {"many hour digits", "Duration: 123:00:01.25", true, 442801.25},
      {"first of two", "Duration: 00:00:01.00\nDuration: 00:00:02.00", true, 1},
      {"minutes and seconds only", "Duration: 00:20", false, 0},
      {"not available", "Duration: N/A, start: 0.000000, bitrate: N/A", false, 0},
      {"one-digit minutes", "Duration: 0:1:02.00", false, 0},
      {"nothing", "", false, 0},
      {"hours past 64 bits", "Duration: 99999999999999999999:00:00.00", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the failing cases prove the value is set to 0 and not left untouched.
    double s = -1;
    EXPECT_EQ(parseDuration(c.text, s), c.found) << c.name;
    EXPECT_DOUBLE_EQ(s, c.seconds) << c.name;
  }
}

}  // namespace
}  // namespace tv
