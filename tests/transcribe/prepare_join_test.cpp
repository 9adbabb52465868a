/*
 * Checks the helpers behind joining audio parts: the order of the part names, the FFmpeg command
 * that joins them, and the reading of that command's progress lines. Each is called directly with
 * fixed values, so the paths are made up and FFmpeg is not run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "transcribe/prepare.h"

namespace tv {
namespace {

// Runs of digits compare by value (2 before 10) and ASCII case is ignored. When the values tie,
// the extra zero decides: "02" comes before "2". Names differing only in case are less in neither
// direction, so a stable sort leaves them as given. Past 64 bits the text decides, so
// 99999999999999999999 is not less than 100000000000000000000, because '9' sorts after '1'.
TEST(NaturalLess, OrdersPartNamesAsPeopleNumberThem) {
  const struct {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"Part 2.mp3", "part 10.mp3", true},
      {"Part 02.mp3", "Part 2.mp3", true},
      {"Part 2.mp3", "Part 02.mp3", false},
      {"Track 10.mp3", "Track 10b.mp3", true},
      {"Book 1.mp3", "Book.mp3", true},
      {"01 Intro.mp3", "Intro.mp3", true},
      {"CHAPTER 3.mp3", "chapter 3.mp3", false},
      {"chapter 3.mp3", "CHAPTER 3.mp3", false},
      {"Part 9.mp3", "Part 10.mp3", true},
      {"Part 10.mp3", "Part 9.mp3", false},
      {"Äpfel 2.mp3", "äpfel 10.mp3", true},
      {"z.mp3", "é.mp3", true},  // UTF-8 bytes sort after ASCII
      // Values past 64 bits are compared as text.
      {"x 99999999999999999999.mp3", "x 100000000000000000000.mp3", false},
      {"a", "a", false},
      {"", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

// Compares the whole list, since FFmpeg's options depend on their position. The input labels and
// n=3 must agree with the number of -i pairs.
TEST(JoinArgs, ConcatenateTheFirstAudioStreamOfEachPart) {
  const std::vector<std::filesystem::path> parts = {"/in/a.ogg", "/in/b.ogg", "/in/c.ogg"};
  const std::vector<std::string> want = {"-hide_banner",
                                         "-y",
                                         "-nostdin",
                                         "-i",
                                         "/in/a.ogg",
                                         "-i",
                                         "/in/b.ogg",
                                         "-i",
                                         "/in/c.ogg",
                                         "-filter_complex",
                                         "[0:a:0][1:a:0][2:a:0]concat=n=3:v=0:a=1[a]",
                                         "-map",
                                         "[a]",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "96k",
                                         "-progress",
                                         "pipe:1",
                                         "-nostats",
                                         "/out/joined.m4a"};
  const auto args = joinArgs(parts, "/out/joined.m4a");
  EXPECT_EQ(args, want);
  EXPECT_EQ(args.size(), 21u);
  // Each part adds two arguments to 15 fixed ones: 3 parts give 21, one part gives 17. The
  // filter's text grows within a single argument.
  EXPECT_EQ(joinArgs({"one.wma"}, "o").size(), 17u);
}

// The time is in microseconds: 5000000 is 5 s, and 5 / 10 gives 0.5. Results above 1 are capped,
// but the small negative time is passed on as it is. A total of 0 gives no value, as there is
// nothing to divide by.
TEST(JoinProgress, IsTheOutputTimeOverTheTotal) {
  const struct {
    const char* line;
    double total;
    std::optional<double> want;
  } cases[] = {
      {"out_time_us=5000000", 10, 0.5},        {"out_time_us=20000000", 10, 1.0},  // past the measured total
      {"out_time_us=-23220", 10, -0.002322},   {"out_time_us=N/A", 10, std::nullopt},
      {"out_time_us=", 10, std::nullopt},      {"out_time_us=12abc", 10, std::nullopt},
      {"out_time_us=nan", 10, std::nullopt},   {"out_time_ms=5000000", 10, std::nullopt},
      {"progress=continue", 10, std::nullopt}, {"out_time_us=5000000", 0, std::nullopt},  // every part measured 0 s
  };
  for (const auto& c : cases) {
    const auto got = joinProgress(c.line, c.total);
    // Must be an ASSERT: past it, a value in got means there is one in want too, so both can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.line;
    }
  }
}

}  // namespace
}  // namespace tv
