// Audio whose length FFmpeg estimates wrongly is still heard to its end: a VBR MP3 without a
// Xing header that opens loud (estimated from its first frames' high bit rate), and two MP3
// files joined end to end (the first one's Xing header counts only its own frames).
#include <gtest/gtest.h>

#include "base/files.h"
#include "tools.h"
#include "transcribe/tool.h"
#include "transcribe/transcribe.h"
#include "transcribe/wav_length.h"
#include "transcribe/words.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::TempDir;

// seconds of a 1 kHz tone, loud only within the bursts, with white noise over its first
// noiseSec seconds, as a VBR MP3 (extra: more LAME options).
void vbrMp3(const fs::path& out, int seconds, const std::vector<double>& bursts, int noiseSec,
            const std::string& extra) {
  std::string on = "0";
  for (double b : bursts) on += "+between(t," + std::to_string(b) + "," + std::to_string(b + 0.5) + ")";
  const std::string d = std::to_string(seconds);
  test::ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=" + d + " -f lavfi -i anoisesrc=d=" + d +
               ":r=22050:a=0.5 -filter_complex \"[1]volume=enable='gt(t," + std::to_string(noiseSec) +
               ")':volume=0[n];[0]volume=enable='not(" + on +
               ")':volume=0[s];[s][n]amix=inputs=2:normalize=0\" -c:a libmp3lame -q:a 0 " + extra + " '" +
               out.string() + "'");
}

class TranscribeLength : public ::testing::Test {
 protected:
  Result<double> run(std::stop_token stop = {}) {
    auto estimate = duration(fake.engine, {}, audio);
    EXPECT_TRUE(estimate);
    return transcribe(
        fake.engine, stop, [this](double f) { progress.push_back(f); }, estimate.value_or(0), audio, work, wordsPath);
  }
  // The start of each tone burst heard (the noise gives long words).
  std::vector<double> toneStarts() {
    std::vector<double> starts;
    for (const auto& w : parseWords(test::readText(wordsPath)).value_or(std::vector<TimedWord>{})) {
      if (w.end - w.start < 1) starts.push_back(w.start);
    }
    return starts;
  }

  TempDir dir;
  FakeEngine fake{dir};
  fs::path audio = dir / "book.mp3";
  fs::path work = dir / "work";
  fs::path wordsPath = dir / "words.json";
  std::vector<double> progress;
};

TEST_F(TranscribeLength, XinglessVbrMp3IsHeardToItsEnd) {
  vbrMp3(audio, 1500, {1250, 1490}, 3, "-write_xing 0");
  auto estimate = duration(fake.engine, {}, audio);
  ASSERT_TRUE(estimate);
  ASSERT_LT(*estimate, 1200) << "the fixture's estimate is short: one chunk by the estimate";

  const auto heard = run();
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_NEAR(*heard, 1500, 0.2);
  const auto starts = toneStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NEAR(starts[0], 1250, 0.2);
  EXPECT_NEAR(starts[1], 1490, 0.2);
  EXPECT_EQ(fake.runs().size(), 2u);
  EXPECT_DOUBLE_EQ(progress.back(), 1);
  EXPECT_EQ(test::readText(work / kAudioEndName).substr(0, 3), "150");
}

TEST_F(TranscribeLength, JoinedMp3sAreHeardToTheEndAndResumedAcrossTheCorrection) {
  const fs::path a = dir / "a.mp3", b = dir / "b.mp3";
  vbrMp3(a, 1300, {1290}, 600, "");
  vbrMp3(b, 1300, {1290}, 600, "");
  test::writeText(audio, test::readText(a) + test::readText(b));
  auto estimate = duration(fake.engine, {}, audio);
  ASSERT_TRUE(estimate);
  ASSERT_LT(*estimate, 2400) << "the fixture's estimate is short: at most two chunks by it";

  // Stopped once the first chunk is stored.
  std::stop_source stop;
  auto cancelled = transcribe(
      fake.engine, stop.get_token(),
      [&](double f) {
        if (f > 0 && fs::exists(work / "words-000.json")) stop.request_stop();
      },
      *estimate, audio, work, wordsPath);
  ASSERT_FALSE(cancelled);
  ASSERT_TRUE(cancelled.error().isCancelled()) << cancelled.error().text();
  ASSERT_TRUE(fs::exists(work / "words-000.json"));
  ASSERT_FALSE(fs::exists(work / "words-001.json"));

  const auto heard = run();
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_NEAR(*heard, 2600, 0.3);
  const auto starts = toneStarts();
  ASSERT_EQ(starts.size(), 2u) << test::readText(wordsPath);
  EXPECT_NEAR(starts[0], 1290, 0.2);
  EXPECT_NEAR(starts[1], 2590, 0.2);
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 3u) << "chunk 0 is not done again";
  EXPECT_NEAR(std::stod(runs[2][0]), 200.1 * 16000, 1600) << "the last chunk runs to the audio's end";

  // All chunks stored: nothing is heard again, and the end is still known.
  ASSERT_TRUE(fs::remove(wordsPath));
  const auto again = run();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_DOUBLE_EQ(*again, *heard);
  EXPECT_EQ(fake.runs().size(), 3u);
  EXPECT_EQ(toneStarts(), starts);
}

TEST_F(TranscribeLength, HalfASecondPastAChunkGetsNoChunkOfItsOwn) {
  audio = dir / "book.flac";
  test::toneBursts(audio, 1200.5, {{600, 600.5}});
  const auto heard = transcribe(fake.engine, {}, {}, 10, audio, work, wordsPath);
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_NEAR(*heard, 1200.5, 0.01);
  EXPECT_EQ(fake.runs().size(), 1u) << "half a second holds no word to hear";
  EXPECT_EQ(toneStarts(), std::vector<double>{600});
}

TEST(WavSeconds, ReadsTheDataChunkWithinTheFile) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto wav = [&](std::uint32_t dataSize, bool list) {
    std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                      std::string("\x02\x00\x10\x00", 4);
    std::string s = "RIFF" + le32(0) + "WAVE" + fmt;
    if (list) s += "LIST" + le32(5) + "INFOx" + std::string(1, '\0');  // odd size: padded
    return s + "data" + le32(dataSize);
  };
  const struct {
    const char* name;
    std::string head;
    std::uint64_t extra;  // bytes after the header
    std::optional<double> want;
  } cases[] = {
      {"plain", wav(64000, false), 64000, 2.0},
      {"after a LIST chunk", wav(32000, true), 32000, 1.0},
      {"header beyond the file's end", wav(64000, false), 16000, 0.5},
      {"unfinished header", wav(0xFFFFFFFF, false), 48000, 1.5},
      {"no data chunk", wav(0, false).substr(0, 36), 0, std::nullopt},
      {"not RIFF", "RIFX" + wav(0, false).substr(4), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wavSeconds(c.head, c.head.size() + c.extra), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tv
