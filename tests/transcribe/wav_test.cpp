#include <gtest/gtest.h>

#include "tools.h"
#include "transcribe/wav.h"

namespace tv {
namespace {

// FFmpeg's own WAV files (with their LIST chunk before the data), and files that are not WAV.
TEST(WavSeconds, ReadsTheLengthFromTheHeader) {
  test::TempDir dir;
  const auto cut = dir / "cut.wav";
  test::ffmpeg("-f lavfi -i anullsrc=r=16000:cl=mono -t 2.5 -c:a pcm_s16le '" + cut.string() + "'");
  auto seconds = wavSeconds(cut);
  ASSERT_TRUE(seconds) << seconds.error().text();
  EXPECT_DOUBLE_EQ(*seconds, 2.5);

  // A data chunk that claims more than the file holds counts up to the file's end.
  std::string bytes = test::readText(cut);
  bytes.resize(bytes.size() - 16000);
  test::writeText(dir / "short.wav", bytes);
  seconds = wavSeconds(dir / "short.wav");
  ASSERT_TRUE(seconds) << seconds.error().text();
  EXPECT_DOUBLE_EQ(*seconds, 2.0);

  for (const char* junk : {"", "RIFF----WAVEjunk", "RIFF----WAVEdata\x10\0\0\0", "not a wav file at all"}) {
    test::writeText(dir / "junk.wav", junk);
    seconds = wavSeconds(dir / "junk.wav");
    ASSERT_FALSE(seconds) << junk;
    EXPECT_EQ(seconds.error().text(), (dir / "junk.wav").string() + " is not a WAV file") << junk;
  }
  EXPECT_FALSE(wavSeconds(dir / "gone.wav"));
}

}  // namespace
}  // namespace tv
