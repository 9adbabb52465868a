// How transcribe fails, and how it treats per-chunk files it cannot use.
#include <gtest/gtest.h>

#include "base/files.h"
#include "tools.h"
#include "transcribe/transcribe.h"
#include "transcribe/words.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::TempDir;

// Gives each test a folder, a fake engine whose script and log lie in it, and ten seconds of audio
// with one tone burst. The members' order matters: fake and audio are built from dir, so dir must
// be declared first.
class TranscribeFaults : public ::testing::Test {
 protected:
  void SetUp() override { test::toneBursts(audio, 10, {{2.0, 2.5}}); }
  // Passes no stop token and no progress handler. words.json lies outside the work folder, so a
  // test can clear that folder without touching the result.
  Result<double> run(const Engine& engine, const fs::path& work) {
    return transcribe(engine, {}, {}, 10, audio, work, dir / "words.json");
  }

  TempDir dir;
  FakeEngine fake{dir};
  fs::path audio = dir / "short.flac";
};

TEST_F(TranscribeFaults, EachFailureEndsTheRunWithItsOwnText) {
  const fs::path work = dir / "work";
  // Four broken transcripts for the script's transcript-raw command: JSON cut off in the middle, a
  // fractional offset, an object where the list belongs, and text that is no JSON.
  test::writeText(dir / "truncated.json", R"({"transcription":[{"offsets":{"from":0,"to")");
  test::writeText(dir / "fraction.json", R"({"transcription":[{"offsets":{"from":1.5,"to":2},"text":" a"}]})");
  test::writeText(dir / "shape.json", R"({"transcription":{"offsets":{}}})");
  test::writeText(dir / "notjson.json", "whisper_init: failed\n");
  // Copies of the working engine with one path broken in each, so the failure can only come from
  // that path.
  Engine noWhisper = fake.engine;
  noWhisper.whisper = dir / "whisper-cli";
  Engine noModel = fake.engine;
  noModel.model = dir / "missing.bin";
  const std::string fake_ = fake.engine.whisper.string();
  struct Case {
    const char* name;
    std::string script;
    Engine engine;
    std::string want;                              // the whole text, or its beginning when it ends in "..."
    void (*left)(const fs::path& work) = nullptr;  // what a killed earlier run left behind
  };
  // A whole transcript that a run killed before caching it left behind.
  auto staleTranscript = [](const fs::path& folder) {
    fs::create_directories(folder);
    test::writeText(folder / "chunk.json", R"({"transcription":[{"offsets":{"from":0,"to":500},"text":" stale"}]})");
  };
  // A folder with a file in it stands where the transcript goes, so a plain remove fails with
  // "Directory not empty".
  auto undeletableTranscript = [](const fs::path& folder) {
    fs::create_directories(folder / "chunk.json");
    test::writeText(folder / "chunk.json" / "x", "");
  };
  // An engine that exits with an error "stopped"; one that ends without a transcript "wrote no
  // transcript", followed by its last line or, if it said nothing, by the error from opening the
  // file.
  const Case cases[] = {
      {"inference failure", "exit 10", fake.engine,
       "the speech engine stopped: " + fake_ + ": failed to process audio"},
      {"other status with a last line", "say   it broke  \nexit 1", fake.engine, "the speech engine stopped: it broke"},
      {"model missing", "", noModel, "the speech engine stopped: failed to initialize whisper context"},
      {"engine missing", "", noWhisper, "couldn't start the speech engine: ..."},
      {"undecodable audio writes no transcript", "fail-decode", fake.engine,
       "the speech engine wrote no transcript: failed to read audio file 'chunk.wav'"},
      {"truncated transcript", "transcript-raw " + (dir / "truncated.json").string(), fake.engine, "invalid JSON: ..."},
      {"transcript not JSON", "transcript-raw " + (dir / "notjson.json").string(), fake.engine, "invalid JSON: ..."},
      {"from as 1.5", "transcript-raw " + (dir / "fraction.json").string(), fake.engine,
       "json: cannot read number into integer field \"from\""},
      {"transcript of another shape", "transcript-raw " + (dir / "shape.json").string(), fake.engine,
       "json: cannot read object into the transcription list"},
      {"undecodable audio after a killed run's transcript", "fail-decode", fake.engine,
       "the speech engine wrote no transcript: failed to read audio file 'chunk.wav'", staleTranscript},
      {"no transcript and no reason", "no-transcript", fake.engine,
       "the speech engine wrote no transcript: open " + (work / "chunk.json").string() + ": No such file or directory"},
      {"old transcript that cannot be deleted", "", fake.engine,
       "remove " + (work / "chunk.json").string() + ": Directory not empty", undeletableTranscript},
  };
  for (const Case& c : cases) {
    // The work folder is cleared first and only then filled by left, so each case sees just its
    // own leftovers.
    fs::remove_all(work);
    if (c.left) c.left(work);
    fake.setScript(c.script);
    const auto st = run(c.engine, work);
    ASSERT_FALSE(st) << c.name;
    const std::string& text = st.error().text();
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 3))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
    EXPECT_FALSE(st.error().isCancelled()) << c.name;
    // No case may write words.json, so it needs no clearing between them.
    EXPECT_FALSE(fs::exists(dir / "words.json")) << c.name;
    // A chunk file stored after a failure would make the next run take the chunk as done and skip
    // it.
    EXPECT_FALSE(fs::exists(work / "words-000.json")) << c.name;
    EXPECT_TRUE(fs::exists(work)) << c.name << ": the work folder stays for the next run";
  }
}

TEST_F(TranscribeFaults, CutAndFolderFailuresComeBackUnchanged) {
  // The audio doesn't exist, so cutting the first chunk fails; FFmpeg's reason is passed on
  // without a further prefix.
  const auto cut = transcribe(fake.engine, {}, {}, 10, dir / "gone.flac", dir / "w1", dir / "words.json");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "ffmpeg failed: " + (dir / "gone.flac").string() + ": No such file or directory");

  test::writeText(dir / "file", "in the way");
  // The parent of the work folder is a plain file, so the folder can't be created.
  const auto folder = run(fake.engine, dir / "file" / "work");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().text().starts_with("mkdir ")) << folder.error().text();
  // Covers both runs above: each ended before the speech tool was started.
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(TranscribeFaults, OddWordsAreKeptReadable) {
  // Byte c3 opens a two-byte UTF-8 sequence that never ends, so it becomes U+FFFD. The word from
  // 500 to 400 has its end raised to its start, giving 0.5 for both, and "[Music]" is left out.
  fake.setScript("word 100 300  caf\\xc3\nword 500 400  late\nword 600 700  [Music]\n");
  ASSERT_TRUE(run(fake.engine, dir / "work"));
  EXPECT_EQ(test::readText(dir / "words.json"), "[{\"text\":\"caf\uFFFD\",\"start\":0.1,\"end\":0.3},"
                                                R"({"text":"late","start":0.5,"end":0.5}])");
}

// The run counts as started (0) before the tool's first line; a percentage past 100 (the last
// window ran past the input's end) is the chunk done.
TEST_F(TranscribeFaults, EngineProgressIsReportedAsItComesEvenBackwards) {
  fake.setScript("progress 40 5 45 146 1003 100\n");
  std::vector<double> reports;
  ASSERT_TRUE(transcribe(
      fake.engine, {}, [&](double f) { reports.push_back(f); }, 10, audio, dir / "work", dir / "words.json"));
  // The six printed values give six reports between the opening 0 and a closing 1. 5 after 40 is
  // passed on as 0.05, neither sorted nor held back; 146 and 1003 are capped at 1.
  EXPECT_EQ(reports, (std::vector<double>{0, 0.4, 0.05, 0.45, 1, 1, 1, 1}));
}

TEST_F(TranscribeFaults, SilenceGivesAnEmptyList) {
  // Writes over the audio from SetUp with a file that has no bursts.
  test::toneBursts(audio, 10, {});
  ASSERT_TRUE(run(fake.engine, dir / "work"));
  // Audio without words is a success and must leave a valid empty list, not a missing file or
  // "null".
  EXPECT_EQ(test::readText(dir / "words.json"), "[]");
}

// words-000.json is the stored result of the first chunk. If it parses as a list it is used as it
// stands, even with words the audio doesn't hold; other content is heard again, except "null",
// which counts as a list without words.
TEST_F(TranscribeFaults, UnusableChunkFilesAreRedone) {
  const struct {
    const char* name;
    std::string cache;
    bool redone;
    std::string words;
  } cases[] = {
      {"truncated", R"([{"text":"old","start":1)", true, R"([{"text":"tone","start":2,"end":2.5}])"},
      {"an object", R"({"text":"old"})", true, R"([{"text":"tone","start":2,"end":2.5}])"},
      {"text", "hello", true, R"([{"text":"tone","start":2,"end":2.5}])"},
      {"empty", "", true, R"([{"text":"tone","start":2,"end":2.5}])"},
      {"null: a finished chunk without words", "null", false, "[]"},
      {"a list", R"([{"text":"old","start":1,"end":1}])", false, R"([{"text":"old","start":1,"end":1}])"},
  };
  // The fake's log grows over the whole test, so the expected count is carried from case to case:
  // a redone chunk adds one run, a reused one none.
  std::size_t runs = 0;
  for (const auto& c : cases) {
    const fs::path work = dir / "work";
    // Otherwise files from the case before could decide whether this chunk is heard.
    fs::remove_all(work);
    ASSERT_TRUE(createDirs(work));
    test::writeText(work / "words-000.json", c.cache);
    ASSERT_TRUE(run(fake.engine, work)) << c.name;
    runs += c.redone ? 1 : 0;
    EXPECT_EQ(fake.runs().size(), runs) << c.name;
    EXPECT_EQ(test::readText(dir / "words.json"), c.words) << c.name;
  }
}

}  // namespace
}  // namespace tv
