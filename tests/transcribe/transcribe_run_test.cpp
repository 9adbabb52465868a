// transcribe end to end: real FFmpeg cuts generated audio, the fake speech tool finds the tone
// bursts in each chunk, so chunk boundaries and time offsets are checked for real.
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/processors.h"
#include "support/deadline.h"
#include "tools.h"
#include "transcribe/transcribe.h"
#include "transcribe/words.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::TempDir;

// 45 minutes: three chunks, the last one 300 s long. A burst near each chunk's start, and more.
const std::vector<std::pair<double, double>> kBursts = {
    {5.0, 5.5}, {600.2, 600.4}, {1300.3, 1300.6}, {2400.5, 2400.9}, {2699.0, 2699.5}};
constexpr double kLength = 2700;

class TranscribeRun : public ::testing::Test {
 protected:
  void SetUp() override { test::toneBursts(audio, kLength, kBursts); }

  Result<double> run(std::stop_token stop = {}, double length = kLength) {
    return transcribe(
        fake.engine, stop, [this](double f) { progress.push_back(f); }, length, audio, work, wordsPath);
  }
  std::vector<TimedWord> words() {
    auto w = parseWords(test::readText(wordsPath));
    EXPECT_TRUE(w) << w.error().text();
    return w ? *w : std::vector<TimedWord>{};
  }
  void expectAllBursts(const std::vector<TimedWord>& got) {
    ASSERT_EQ(got.size(), kBursts.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, "tone") << i;
      EXPECT_NEAR(got[i].start, kBursts[i].first, 0.011) << i;
      EXPECT_NEAR(got[i].end, kBursts[i].second, 0.011) << i;
    }
  }

  TempDir dir;
  FakeEngine fake{dir};
  fs::path audio = dir / "book.flac";
  fs::path work = dir / "pair" / "work";
  fs::path wordsPath = dir / "pair" / "words.json";
  std::vector<double> progress;
};

TEST_F(TranscribeRun, CutsTwentyMinuteChunksAndOffsetsTheirWords) {
  ASSERT_TRUE(run()) << "transcription failed";
  expectAllBursts(words());
  EXPECT_TRUE(fs::exists(work / "words-002.json")) << "the caller deletes the work folder once the words are recorded";
  EXPECT_FALSE(fs::exists(work / "chunk.wav"));
  EXPECT_FALSE(fs::exists(dir / "pair" / "words.json.tmp"));

  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::string threads = std::to_string(threadCount(platform::logicalProcessors()));
  const char* samples[] = {"19200000", "19200000", "4800000"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].size(), 16u) << i;
    EXPECT_EQ(runs[i][0], samples[i]) << "chunk " << i << " holds the right audio";
    // The tool runs in the work folder, where these names lead to the chunk and the model.
    EXPECT_EQ(runs[i][2], "../../ggml-base.en.bin");
    EXPECT_EQ(runs[i][4], "chunk.wav");
    EXPECT_EQ(runs[i][8], threads);
    EXPECT_EQ(runs[i][14], "chunk");
  }

  // Per chunk: its start as the tool starts, 5%, 10%, ... 100% of the engine's progress, then
  // the chunk done.
  ASSERT_EQ(progress.size(), 3u * 22u);
  EXPECT_DOUBLE_EQ(progress.front(), 0);
  EXPECT_DOUBLE_EQ(progress[1], 0.05 / 3);
  EXPECT_DOUBLE_EQ(progress[21], 1.0 / 3);
  EXPECT_DOUBLE_EQ(progress[22], 1.0 / 3);
  EXPECT_DOUBLE_EQ(progress[23], (1 + 0.05) / 3);
  EXPECT_DOUBLE_EQ(progress.back(), 1);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << i;
}

// The real tool's last window runs past its input, and so do its times: each chunk's words are
// held to the chunk's own span (the last one is 300 s long), never into the next chunk.
TEST_F(TranscribeRun, WordsStayWithinTheirChunk) {
  fake.setScript("word 1000 1500  early\nword 299000 301000  across\nword 1199000 1260000  long\n");
  ASSERT_TRUE(run());
  const std::vector<TimedWord> want = {
      {"early", 1, 1.5},       {"across", 299, 301},   {"long", 1199, 1200},
      {"early", 1201, 1201.5}, {"across", 1499, 1501}, {"long", 2399, 2400},
      {"early", 2401, 2401.5}, {"across", 2699, 2700}, {"long", 2700, 2700},
  };
  EXPECT_EQ(words(), want);
}

TEST_F(TranscribeRun, ResumesFromTheStoredChunks) {
  ASSERT_TRUE(createDirs(work));
  const std::vector<TimedWord> first = {{"stored", 1, 2}}, second = {{"kept", 1201, 1202.5}};
  test::writeText(work / "words-000.json", formatWords(first));
  test::writeText(work / "words-001.json", formatWords(second));
  test::writeText(work / "chunk.wav", "left over");
  test::writeText(work / "chunk.json", "left over");
  ASSERT_TRUE(run());

  ASSERT_EQ(fake.runs().size(), 1u) << "only the third chunk is transcribed";
  ASSERT_GE(progress.size(), 2u);
  EXPECT_DOUBLE_EQ(progress[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(progress[1], 2.0 / 3);
  const auto got = words();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], first[0]);
  EXPECT_EQ(got[1], second[0]);
  EXPECT_NEAR(got[2].start, 2400.5, 0.011);
  EXPECT_NEAR(got[3].start, 2699.0, 0.011);
}

TEST_F(TranscribeRun, CancelledDuringTheEngineRunThenResumed) {
  tv::test::Deadline guard(std::chrono::minutes(3), "the run to end (the engine hangs once cancelled until killed)");
  std::stop_source stop;
  const auto cancelled = transcribe(
      fake.engine, stop.get_token(),
      [&](double f) {
        // Between chunks 1 and 2: from now on the engine hangs until it is killed.
        if (f == 2.0 / 3) fake.setScript("pause-at 50 3600\n");
        if (f > 2.0 / 3) stop.request_stop();
      },
      kLength, audio, work, wordsPath);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancelled()) << cancelled.error().text();
  EXPECT_TRUE(fs::exists(work / "words-000.json"));
  EXPECT_TRUE(fs::exists(work / "words-001.json"));
  EXPECT_FALSE(fs::exists(work / "words-002.json"));
  EXPECT_FALSE(fs::exists(wordsPath));
  ASSERT_EQ(fake.runs().size(), 2u) << "the killed run logs nothing";

  fake.setScript("");
  ASSERT_TRUE(run());
  EXPECT_EQ(fake.runs().size(), 3u) << "chunks 0 and 1 are not redone";
  expectAllBursts(words());
}

TEST_F(TranscribeRun, CancelledDuringTheCutIsACancellation) {
  std::stop_source stop;
  stop.request_stop();
  const auto st = run(stop.get_token());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  EXPECT_TRUE(fake.runs().empty());
}

}  // namespace
}  // namespace tv
