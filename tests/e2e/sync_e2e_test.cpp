// A book waiting in the library is synced by the running program, and a sync cut short by the
// program's death resumes from its finished chunks at the next start.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "library/library.h"
#include "support/program.h"
#include "transcribe/tools.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

class SyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inNetns()) GTEST_SKIP() << "starts the program: run inside scripts/in-netns";
    auto lib = *OpenLibrary(tmp / "data" / "library");
    book.title = "Tones";
    book.bookSha = sha256Hex("book");
    book.audioSha = sha256Hex("audio");
    book.pairId = PairID(book.bookSha, book.audioSha);
    book.bookName = "book.epub";
    book.audioName = "audio.flac";
    std::filesystem::create_directories(lib->Dir(book.pairId));
    dir = lib->Dir(book.pairId);
  }

  void addBook(double length, const std::vector<std::pair<double, double>>& bursts) {
    book.durationSec = length;
    test::toneBursts(dir / "audio.flac", length, bursts);
    testing::writeFile(dir / "book.epub", "epub bytes");
    book.bookBytes = 10;
    book.audioBytes = static_cast<std::int64_t>(std::filesystem::file_size(dir / "audio.flac"));
    ASSERT_TRUE((*OpenLibrary(tmp / "data" / "library"))->Save(book));
  }

  std::map<std::string, std::string> env() const {
    return {{"TAVRUNE_PC_DATA", (tmp / "data").string()}, {"TAVRUNE_PC_NO_BROWSER", "1"},
            {"TAVRUNE_WHISPER", TV_FAKE_WHISPER},          {"TAVRUNE_FFMPEG", TV_FFMPEG},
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

  // The record on disk once the program has synced it (or the limit passed).
  std::optional<Book> waitSynced(std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto text = test::readText(dir / "meta.json");
      if (auto b = decodeBook(text); b && b->synced()) return *b;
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
  testing::Program p(TV_PROGRAM, env());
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
    testing::Program p(TV_PROGRAM, env());
    ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
    for (int i = 0; i < 6000 && !std::filesystem::exists(work / "words-000.json"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(work / "words-000.json"));
    p.kill();
  }
  // The tools die with the program: nothing goes on writing into the work folder.
  ASSERT_FALSE(std::filesystem::exists(dir / "words.json"));
  int finished = 0;
  for (const char* f : {"words-000.json", "words-001.json", "words-002.json"}) finished += std::filesystem::exists(work / f);
  const auto before = fake.runs().size();

  testing::Program again(TV_PROGRAM, env());
  auto synced = waitSynced(120s);
  ASSERT_TRUE(synced) << again.err();
  EXPECT_EQ(fake.runs().size() - before, static_cast<std::size_t>(3 - finished)) << "finished chunks are not done again";
  EXPECT_EQ(test::readText(dir / "words.json"),
            R"([{"text":"tone","start":10,"end":10.5},{"text":"tone","start":1300,"end":1300.5},)"
            R"({"text":"tone","start":2450,"end":2450.5}])");
  EXPECT_TRUE(goneWithin(work, 30s));
}

}  // namespace
}  // namespace tv
