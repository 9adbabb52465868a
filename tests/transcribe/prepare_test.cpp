// prepareAudio with the real FFmpeg, and with script stand-ins where FFmpeg's part must be
// watched or bent.
#include <gtest/gtest.h>

#include "support/deadline.h"
#include "tools.h"
#include "transcribe/prepare.h"
#include "transcribe/tool.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Only the FFmpeg path is filled in; these tests transcribe nothing.
const Engine kFfmpeg{"", TV_FFMPEG, ""};

// Writes a 440 Hz sine of the given length. FFmpeg picks the container from the extension, so the
// PCM default suits .wav, while .ogg and .mp3 need a codec passed in.
void tone(const fs::path& out, double seconds, const std::string& codec = "-c:a pcm_s16le") {
  test::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds) + " " + codec +
               " '" + out.string() + "'");
}

TEST(PrepareAudio, SingleFileOfAKeptFormatIsReturnedUntouched) {
  TempDir t;
  const Engine noFfmpeg{"", t / "no-ffmpeg", ""};  // proves nothing is run
  // None of these files exists, so success also shows that the input is not opened. The names
  // cover upper and mixed case, a dot in the folder name, and a backslash, which is an ordinary
  // character in a Linux file name.
  for (const char* name : {"Book.MP3", "book.m4b", "a.b/book.aiff", "x\\Book.Flac"}) {
    std::vector<fs::path> parts = {t / name};
    int reports = 0;
    auto got = prepareAudio(
        noFfmpeg, {}, [&](double) { ++reports; }, parts, t / "out");
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    EXPECT_EQ(*got, t / name);
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(t / "out")) << name;
  }
}

TEST(PrepareAudio, SingleFileOfAnotherFormatIsReencoded) {
  TempDir t;
  tone(t / "book.ogg", 2, "-c:a libvorbis");
  std::vector<fs::path> parts = {t / "book.ogg"};
  auto got = prepareAudio(kFfmpeg, {}, {}, parts, t.path());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, t / "joined.m4a");
  auto length = duration(kFfmpeg, {}, *got);
  ASSERT_TRUE(length) << length.error().text();
  // The tolerance leaves room for the small padding that lossy encoding adds.
  EXPECT_NEAR(*length, 2, 0.1);
}

TEST(PrepareAudio, JoinsPartsInNaturalOrderWithProgress) {
  TempDir t;
  tone(t / "Part 1.wav", 1);
  tone(t / "Part 9.wav", 2);
  tone(t / "Part 10.mp3", 3, "-c:a libmp3lame");
  // Given in reverse. A plain text sort would put "Part 10" before "Part 9".
  std::vector<fs::path> parts = {t / "Part 10.mp3", t / "Part 9.wav", t / "Part 1.wav"};
  std::vector<double> reports;
  auto got = prepareAudio(
      kFfmpeg, {}, [&](double f) { reports.push_back(f); }, parts, t.path());
  ASSERT_TRUE(got) << got.error().text();
  // prepareAudio sorts the caller's own vector, so the order used can be read back from it.
  EXPECT_EQ(parts, (std::vector<fs::path>{t / "Part 1.wav", t / "Part 9.wav", t / "Part 10.mp3"}));
  auto length = duration(kFfmpeg, {}, *got);
  ASSERT_TRUE(length) << length.error().text();
  // 1 + 2 + 3 s: every part is in the joined file.
  EXPECT_NEAR(*length, 6, 0.1);
  ASSERT_FALSE(reports.empty());
  // No lower bound is checked, because joinProgress can give a slightly negative first value.
  for (double f : reports) EXPECT_LE(f, 1);
  EXPECT_GT(reports.back(), 0.9);
}

TEST(PrepareAudio, NamesDifferingInCaseKeepTheirGivenOrder) {
  TempDir t;
  const auto log = t / "calls";
  const auto ffmpeg =
      test::shellTool(t / "ffmpeg", R"(echo "$3" >> ')" + log.string() + R"('; echo 'Duration: 00:00:01.00' >&2)");
  std::vector<fs::path> parts = {t / "b" / "CHAPTER 3.ogg", t / "a" / "chapter 3.ogg", t / "Chapter 2.ogg"};
  ASSERT_TRUE(prepareAudio(Engine{"", ffmpeg, ""}, {}, {}, parts, t.path()));
  EXPECT_EQ(parts, (std::vector<fs::path>{t / "Chapter 2.ogg", t / "b" / "CHAPTER 3.ogg", t / "a" / "chapter 3.ogg"}));
}

// The parts are sorted first, so a.mp3 is measured, b.mp3 fails, and c.mp3 is never reached. The
// wrapper logs one line per call before handing over to the real FFmpeg, which makes two lines; a
// third would mean that work went on after the failure.
TEST(PrepareAudio, FirstPartThatCannotBeMeasuredStopsEverything) {
  TempDir t;
  tone(t / "a.mp3", 1, "-c:a libmp3lame");
  test::writeText(t / "b.mp3", "not audio");
  tone(t / "c.mp3", 1, "-c:a libmp3lame");
  const auto log = t / "calls";
  const auto ffmpeg =
      test::shellTool(t / "ffmpeg", "echo \"$*\" >> '" + log.string() + "'; exec '" TV_FFMPEG "' \"$@\"");
  std::vector<fs::path> parts = {t / "c.mp3", t / "b.mp3", t / "a.mp3"};
  auto got = prepareAudio(Engine{"", ffmpeg, ""}, {}, {}, parts, t.path());
  ASSERT_FALSE(got);
  // Only the start is compared, since the rest is FFmpeg's own wording.
  const std::string want = "b.mp3: couldn't read the audio: b.mp3: ";
  EXPECT_TRUE(got.error().text().starts_with(want)) << got.error().text();
  const auto calls = test::readText(log);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
  EXPECT_FALSE(fs::exists(t / "joined.m4a"));
}

TEST(PrepareAudio, JoinFailureAndSilentPartsAreReportedAsFFmpegSaysThem) {
  TempDir t;
  // Every part measures 0 s; the join prints progress and then fails.
  const auto ffmpeg = test::shellTool(t / "ffmpeg", R"(if [ $# -eq 3 ]; then
  echo '  Duration: 00:00:00.00, start: 0' >&2; exit 1
fi
printf 'out_time_us=N/A\nout_time_us=500000\nprogress=end\n'
printf 'Conversion failed!\n\n' >&2
exit 1)");
  std::vector<fs::path> parts = {t / "a.ogg", t / "b.ogg"};
  int reports = 0;
  auto got = prepareAudio(
      Engine{"", ffmpeg, ""}, {}, [&](double) { ++reports; }, parts, t.path());
  ASSERT_FALSE(got);
  // The message is the last line with text in it; the blank line printed after it is passed over.
  EXPECT_EQ(got.error().text(), "ffmpeg failed: Conversion failed!");
  // The total is 0 s, so even out_time_us=500000 yields no fraction to report.
  EXPECT_EQ(reports, 0);
}

// Stops the join from inside its own progress callback, so the request surely comes while the tool
// is running. The exec makes sleep replace the shell, leaving no separate child behind it.
TEST(PrepareAudio, CancelledJoinIsACancellation) {
  tv::test::Deadline guard(std::chrono::seconds(30), "the cancelled join to end (its FFmpeg sleeps for an hour)");
  TempDir t;
  const auto ffmpeg = test::shellTool(t / "ffmpeg", R"(if [ $# -eq 3 ]; then
  echo '  Duration: 00:00:10.00, start: 0' >&2; exit 1
fi
echo out_time_us=1000000
exec sleep 3600)");
  std::vector<fs::path> parts = {t / "a.ogg", t / "b.ogg"};
  std::stop_source stop;
  auto got = prepareAudio(
      Engine{"", ffmpeg, ""}, stop.get_token(),
      [&](double f) {
        // Two parts of 10 s make 20 s in total, and 1000000 microseconds is 1 s: 1 / 20 = 0.05.
        EXPECT_DOUBLE_EQ(f, 0.05);
        stop.request_stop();
      },
      parts, t.path());
  ASSERT_FALSE(got);
  // A stopped run must be told apart from a failed one, though both return an error.
  EXPECT_TRUE(got.error().isCancelled());
}

// With no part to return or join, the result is an error, not an empty path.
TEST(PrepareAudio, EmptyListIsRefused) {
  TempDir t;
  std::vector<fs::path> none;
  EXPECT_FALSE(prepareAudio(kFfmpeg, {}, {}, none, t.path()));
}

}  // namespace
}  // namespace tv
