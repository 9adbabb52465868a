// A book waiting in the library is synced by the running program, and a sync cut short by the
// program's death resumes from its finished chunks at the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <sstream>

#include "library/library.h"
#include "platform/digest.h"
#include "support/book_fixture.h"
#include "support/program.h"
#include "transcribe/tools.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

class SyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inNetns()) GTEST_SKIP() << "starts the program: run inside scripts/in-netns";
  }

  // Files the book "Tones": length seconds of audio, silent but for the tone bursts.
  void addBook(double length, const std::vector<std::pair<double, double>>& bursts) {
    auto lib = *openLibrary(tmp / "data" / "library");
    book = test::TestBook("Tones")
               .audioName("audio.flac")
               .durationSec(length)
               .audio([&](const std::filesystem::path& audio) { test::toneBursts(audio, length, bursts); })
               .fileIn(*lib);
    dir = lib->pairDir(book.pairId);
  }

  std::map<std::string, std::string> env() const {
    return {{"TAVRUNE_PC_DATA", (tmp / "data").string()},
            {"TAVRUNE_PC_NO_BROWSER", "1"},
            {"TAVRUNE_WHISPER", TV_FAKE_WHISPER},
            {"TAVRUNE_FFMPEG", TV_FFMPEG},
            {"TAVRUNE_MODEL", fake.engine.model.string()}};
  }

  // Whether path is gone within limit (the work folder goes right after the record is saved).
  static bool goneWithin(const std::filesystem::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The record on disk once the program has synced it and moved the word list it names into
  // place (or the limit passed).
  std::optional<Book> waitSynced(std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto text = test::readText(dir / "meta.json");
      auto b = decodeBook(text);
      if (b && b->synced() && sha256Hex(test::readText(dir / "words.json")) == b->wordsSha) return *b;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  test::TempDir tmp;
  test::FakeEngine fake{tmp};
  Book book;
  std::filesystem::path dir;
};

TEST_F(SyncE2E, WaitingBookIsSyncedAtStart) {
  addBook(20, {{2.0, 2.5}, {7.5, 8.0}});
  test::Program p(TV_PROGRAM, env());
  ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
  auto synced = waitSynced(60s);
  ASSERT_TRUE(synced) << p.err();
  const std::string words = test::readText(dir / "words.json");
  EXPECT_EQ(words, R"([{"text":"tone","start":2,"end":2.5},{"text":"tone","start":7.5,"end":8}])");
  EXPECT_EQ(synced->wordsSha, sha256Hex(words));
  EXPECT_EQ(synced->wordsBytes, static_cast<std::int64_t>(words.size()));
  EXPECT_EQ(synced->error, "");
  EXPECT_TRUE(goneWithin(dir / "work", 30s));
}

TEST_F(SyncE2E, KilledSyncResumesFromFinishedChunks) {
  // Three chunks; the program is killed as soon as the first one is stored.
  addBook(2500, {{10.0, 10.5}, {1300.0, 1300.5}, {2450.0, 2450.5}});
  const auto work = dir / "work";
  {
    test::Program p(TV_PROGRAM, env());
    ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
    for (int i = 0; i < 6000 && !std::filesystem::exists(work / "words-000.json"); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(work / "words-000.json"));
    p.kill();
  }
  // The tools die with the program: nothing goes on writing into the work folder.
  ASSERT_FALSE(std::filesystem::exists(dir / "words.json"));
  int finished = 0;
  for (const char* f : {"words-000.json", "words-001.json", "words-002.json"})
    finished += std::filesystem::exists(work / f);
  const auto before = fake.runs().size();

  test::Program again(TV_PROGRAM, env());
  auto synced = waitSynced(120s);
  ASSERT_TRUE(synced) << again.err();
  EXPECT_EQ(fake.runs().size() - before, static_cast<std::size_t>(3 - finished))
      << "finished chunks are not done again";
  EXPECT_EQ(test::readText(dir / "words.json"),
            R"([{"text":"tone","start":10,"end":10.5},{"text":"tone","start":1300,"end":1300.5},)"
            R"({"text":"tone","start":2450,"end":2450.5}])");
  EXPECT_TRUE(goneWithin(work, 30s));
}

// Stop keeps the book and its finished chunks: the speech tool dies, the record says "Stopped.",
// and Try again (the retry route) does only the chunks that were left.
TEST_F(SyncE2E, StoppedSyncKeepsItsChunksAndTryAgainResumes) {
  addBook(2500, {{10.0, 10.5}, {1300.0, 1300.5}, {2450.0, 2450.5}});
  const auto work = dir / "work";
  // Runs after the first chunk pause half-way, each writing its pid first.
  const auto pause = tmp / "pause-script.txt";
  test::writeText(pause, "pause-at 50 600\n");
  const auto pids = tmp / "pids";
  const auto whisper =
      test::shellTool(tmp / "whisper-cli",
                      "[ -e '" + (work / "words-000.json").string() + "' ] && export TAVRUNE_FAKE_WHISPER_SCRIPT='" +
                          pause.string() + "'\necho $$ >> '" + pids.string() + "'\nexec '" TV_FAKE_WHISPER "' \"$@\"");
  auto e = env();
  e["TAVRUNE_WHISPER"] = whisper.string();
  test::Program p(TV_PROGRAM, e);
  ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
  const std::string control = "http://127.0.0.1:8766";
  auto stateHas = [&](const std::string& needle) {
    return test::shell("curl -s -m 60 " + control + "/api/state").find(needle) != std::string::npos;
  };
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return stateHas(R"("state":"transcribing","progress":0.5)"); })) << p.err();
  ASSERT_TRUE(std::filesystem::exists(work / "words-000.json"));
  const auto runsBefore = fake.runs().size();
  std::istringstream runPids(test::readText(pids));
  int paused = 0;
  for (int pid; runPids >> pid;) paused = pid;  // the last run's
  ASSERT_GT(paused, 0);

  const auto stop = test::shell("curl -s -m 60 -o /dev/null -w '%{http_code}' -X POST " + control + "/api/books/" +
                                book.pairId + "/stop");
  EXPECT_EQ(stop, "204");
  ASSERT_TRUE(waitFor([&] { return ::kill(paused, 0) != 0; })) << "the speech tool was killed";
  auto stored = decodeBook(test::readText(dir / "meta.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->error, "Stopped.");
  EXPECT_FALSE(stored->synced());
  EXPECT_TRUE(std::filesystem::exists(work / "words-000.json")) << "finished chunks are kept";
  EXPECT_FALSE(stateHas(R"("status")")) << "no job left on the board";
  // A stop of a book that is not syncing, or of an unknown id, changes nothing.
  for (const std::string& id : {book.pairId, std::string(32, 'f')}) {
    EXPECT_EQ(
        test::shell("curl -s -m 60 -o /dev/null -w '%{http_code}' -X POST " + control + "/api/books/" + id + "/stop"),
        "204");
  }
  EXPECT_EQ(decodeBook(test::readText(dir / "meta.json"))->error, "Stopped.");

  std::filesystem::remove(pause);  // the next runs go through
  test::writeText(pause, "");
  EXPECT_EQ(test::shell("curl -s -m 60 -o /dev/null -w '%{http_code}' -X POST " + control + "/api/books/" +
                        book.pairId + "/retry"),
            "204");
  auto synced = waitSynced(120s);
  ASSERT_TRUE(synced) << p.err();
  EXPECT_EQ(synced->error, "");
  EXPECT_EQ(fake.runs().size() - runsBefore, 2u) << "the first chunk is not done again";
  EXPECT_EQ(test::readText(dir / "words.json"),
            R"([{"text":"tone","start":10,"end":10.5},{"text":"tone","start":1300,"end":1300.5},)"
            R"({"text":"tone","start":2450,"end":2450.5}])");
}

}  // namespace
}  // namespace tv
