/*
 * Covers the small value helpers: trimming and lower-casing of text, reading and printing of
 * times, hex, and the error value. Most tests feed in a literal and compare the exact text that
 * comes back; times and hex are also taken in both directions. The error tests build errors of
 * several kinds, wrap them, and check that kind, text and cause can still be read from the result.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/time.h"

namespace tv {
namespace {

TEST(Text, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(trimSpace("  \t a b \r\n"), "a b");
  // No-break space, ideographic space, paragraph separator and next line are all white space in
  // Unicode, though none is a single ASCII byte that a plain isspace loop would find.
  EXPECT_EQ(trimSpace("\u00a0\u3000x\u2029\u0085"), "x");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace("\xC3 x \xC3"), "\xC3 x \xC3") << "invalid bytes are not white space";
}

TEST(Text, LowerCasingIsUnicode) {
  EXPECT_EQ(toLower("Apple ÉCOLE ΣΟΦΙΑ"), "apple école σοφια");
  // FF occurs in no valid UTF-8, so it comes out as U+FFFD. Lower-casing thus rewrites invalid
  // bytes, whereas trimSpace above leaves them as they are.
  EXPECT_EQ(toLower("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(Time, RFC3339RoundTrip) {
  struct Case {
    const char* text;
  } cases[] = {{"0001-01-01T00:00:00Z"},
               {"2025-03-14T09:26:53.58979+01:00"},
               {"1999-12-31T23:59:59.000000001-05:30"},
               {"2024-02-29T12:00:00Z"}};
  for (const auto& c : cases) {
    auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    // Comparing text, not instants, proves that the offset is kept as well: 23:59:59 at -05:30
    // must not come back in UTC. The fraction returns with the digits it had, down to one
    // nanosecond.
    EXPECT_EQ(formatRfc3339(*t), c.text);
  }
  // The zero time is the first moment of year 1, not the Unix epoch, and a default-made Time
  // prints as that same moment.
  EXPECT_TRUE(parseRfc3339("0001-01-01T00:00:00Z")->isZero());
  EXPECT_EQ(formatRfc3339(Time{}), "0001-01-01T00:00:00Z");
  // In order: nothing, month 13, 29 February outside a leap year, a blank for the T, no zone, a
  // dot without digits, and text after the zone.
  for (const char* bad : {"", "2025-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2025-03-14 09:26:53Z",
                          "2025-03-14T09:26:53", "2025-03-14T09:26:53.Z", "2025-03-14T09:26:53Zjunk"}) {
    EXPECT_FALSE(parseRfc3339(bad)) << bad;
  }
}

TEST(Time, UtcAndLogForms) {
  auto t = parseRfc3339("2025-03-14T09:26:53.58979+01:00");
  ASSERT_TRUE(t);
  // The UTC form moves the clock by the offset, 09:26 at +01:00 becoming 08:26, while the log form
  // keeps the time's own clock. Both drop the fraction instead of rounding: .58979 leaves second
  // 53.
  EXPECT_EQ(formatUtcSeconds(*t), "2025-03-14T08:26:53Z");
  EXPECT_EQ(formatLogStamp(*t), "2025/03/14 09:26:53");
}

TEST(Text, Hex) {
  // The length is spelled out because the first byte is NUL, which would end a C string at once.
  // Decoding takes either letter case, encoding writes lower case.
  EXPECT_EQ(hexDecode("00fFa1"), std::string("\x00\xff\xa1", 3));
  EXPECT_EQ(hexEncode(std::string("\x00\xff\xa1", 3)), "00ffa1");
  EXPECT_FALSE(hexDecode("abc"));
  EXPECT_FALSE(hexDecode("zz"));
}

TEST(ErrorValue, WrapAndCancellation) {
  Error cause("the server answered 404 Not Found");
  Error e = Error::wrap("couldn't download the %w now", cause);
  // The cause's text goes in where %w stands, even mid-sentence, which is why "the" appears twice.
  EXPECT_EQ(e.text(), "couldn't download the the server answered 404 Not Found now");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_FALSE(e.isCancelled());
  EXPECT_TRUE(Error::wrap("x: %w", Error::cancelled()).isCancelled());
  EXPECT_EQ(format("%s failed: %s", {"ffmpeg", "bad"}), "ffmpeg failed: bad");
}

// The kind is set where the error is made and travels through every wrap; the text is not read.
TEST(ErrorValue, KindsTravelThroughWraps) {
  const struct {
    const char* name;
    Error error;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"from a text", Error("the speech engine stopped"), ErrorKind::kOther, "the speech engine stopped"},
      {"a missing file",
       Error::system("open", "/x/meta.json", std::make_error_code(std::errc::no_such_file_or_directory)),
       ErrorKind::kNotFound, "open /x/meta.json: No such file or directory"},
      {"a refused file", Error::system("open", "/x", std::make_error_code(std::errc::permission_denied)),
       ErrorKind::kIo, "open /x: Permission denied"},
      {"no target", Error::system("pipe", "", std::make_error_code(std::errc::too_many_files_open)), ErrorKind::kIo,
       "pipe: Too many open files"},
      {"cancelled", Error::cancelled(), ErrorKind::kCancelled, "operation cancelled"},
      {"not started", Error::notStarted("/e/ffmpeg", "Permission denied"), ErrorKind::kNotStarted,
       "start /e/ffmpeg: Permission denied"},
      {"a text that reads like a start error", Error("start /e/ffmpeg: Permission denied"), ErrorKind::kOther,
       "start /e/ffmpeg: Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    EXPECT_EQ(c.error.text(), c.text) << c.name;
    // Each error is checked bare and then wrapped, so a kind lost on the way shows up beside its
    // row's name.
    const Error wrapped = Error::wrap("couldn't go on: %w", c.error);
    EXPECT_EQ(wrapped.kind(), c.kind) << c.name;
    EXPECT_EQ(wrapped.isCancelled(), c.kind == ErrorKind::kCancelled) << c.name;
  }
  // The reason alone is kept, so the program can be named again.
  const Error started = Error::notStarted("/e/ffmpeg", "Permission denied");
  ASSERT_NE(started.cause(), nullptr);
  EXPECT_EQ(started.cause()->text(), "Permission denied");
}

}  // namespace
}  // namespace tv
