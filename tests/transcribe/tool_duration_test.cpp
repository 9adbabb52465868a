// duration through the real FFmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/deadline.h"
#include "tools.h"
#include "transcribe/tool.h"

namespace tv {
namespace {

using test::TempDir;

const Engine kFfmpeg{"", TV_FFMPEG, ""};

TEST(Duration, MeasuresGeneratedAudioOfEachFormat) {
  TempDir t;
  const struct {
    const char* name;
    const char* codec;
    double tolerance;  // compressed formats round their length to whole frames
  } cases[] = {{"a.wav", "-c:a pcm_s16le", 0.001},
               {"a.flac", "-c:a flac", 0.001},
               {"a.mp3", "-c:a libmp3lame -b:a 32k", 0.15},
               {"a.m4a", "-c:a aac -b:a 32k", 0.15}};
  for (const auto& c : cases) {
    test::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=3.5 " + std::string(c.codec) + " '" +
                 (t / c.name).string() + "'");
    auto d = duration(kFfmpeg, {}, t / c.name);
    ASSERT_TRUE(d) << c.name << ": " << d.error().text();
    EXPECT_NEAR(*d, 3.5, c.tolerance) << c.name;
  }
}

TEST(Duration, FailsWithTheLastLineOfTheReport) {
  TempDir t;
  // Matroska written to a pipe has no length in its header: FFmpeg says "Duration: N/A".
  const auto na = t / "stream.mkv";
  ASSERT_EQ(std::system(("'" + std::string(TV_FFMPEG) +
                         "' -hide_banner -loglevel error -f lavfi -i sine=duration=2 -f matroska "
                         "pipe:1 > '" +
                         na.string() + "'")
                            .c_str()),
            0);
  test::writeText(t / "text.mp3", "not audio at all");
  const struct {
    const char* name;
    Engine engine;
    std::filesystem::path audio;
    std::string want;
  } cases[] = {
      {"duration N/A", kFfmpeg, na, "couldn't read the audio: At least one output file must be specified"},
      {"missing file", kFfmpeg, t / "missing.mp3", "couldn't read the audio: missing.mp3: No such file or directory"},
      // FFmpeg's line about the input, not its closing "At least one output file must be
      // specified", and the file by its name.
      {"not audio", kFfmpeg, t / "text.mp3", "couldn't read the audio: text.mp3: ..."},
      {"no ffmpeg", Engine{"", t / "ffmpeg", ""}, na, "couldn't read the audio: "},
  };
  for (const auto& c : cases) {
    auto d = duration(c.engine, {}, c.audio);
    ASSERT_FALSE(d) << c.name;
    // FFmpeg's own reason for a file it cannot read differs between its versions.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(d.error().text().starts_with(c.want.substr(0, c.want.size() - 3)))
          << c.name << ": " << d.error().text();
    } else {
      EXPECT_EQ(d.error().text(), c.want) << c.name;
    }
  }
}

TEST(Duration, CancelledRunReadsWhatFFmpegWroteSoFar) {
  tv::test::Deadline guard(std::chrono::seconds(30), "the cancelled FFmpeg run to end (it sleeps for an hour)");
  TempDir t;
  const auto started = t / "started";
  const auto tool = test::shellTool(
      t / "ffmpeg", "echo '  Duration: 00:20:00.00, start: 0' >&2; touch '" + started.string() + "'; exec sleep 3600");
  std::stop_source stop;
  // It gives up when the run ends without the stand-in having started.
  std::jthread canceller([&](std::stop_token over) {
    while (!std::filesystem::exists(started)) {
      if (over.stop_requested()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
  });
  auto d = duration(Engine{"", tool, ""}, stop.get_token(), "x.mp3");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, 1200);
}

}  // namespace
}  // namespace tv
