// Crash safety, tested by crashing: the real program is held at its most dangerous points by
// TAVRUNE_PC_HOLD_AT, killed there with SIGKILL and started again; the restart must show every
// book either whole and true to its files or gone, and resume what can be resumed. And a disk
// that refuses writes (full, read-only): failures are shown as failures, never as waiting.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::curl;
using test::kControl;
using test::writeFile;

class CrashE2E : public test::IntakeE2E {
 protected:
  // A book of tone bursts filed straight into the library, its record true to its files.
  Book fileTones(const std::string& title, double length) {
    return test::TestBook(title)
        .audioName("audio.flac")
        .durationSec(length)
        .audio([length](const fs::path& audio) {
          test::toneBursts(audio, length, {{2.0, 2.5}, {7.5, 8.0}});
        })
        .fileIn(*lib);
  }

  // The record in the book's meta.json (an all-zero one when there is none).
  Book onDisk(const Book& b) const {
    return decodeBook(test::readText(lib->pairDir(b.pairId) / "meta.json")).value_or(Book{});
  }

  // The state document's entry for a book, or null.
  nlohmann::json listed(const std::string& pairId) {
    for (const auto& b : books()) {
      if (b.value("pairId", "") == pairId) return b;
    }
    return nullptr;
  }

  // The record is synced and the word list it names is in place (the record is saved first).
  bool syncedOnDisk(const Book& b) const {
    const Book stored = onDisk(b);
    return stored.synced() && sha256Hex(test::readText(lib->wordsPath(b))) == stored.wordsSha;
  }
};

TEST_F(CrashE2E, RemovalCutShortLeavesTheBookGone) {
  const Book b = fileBook("Removed", true);
  startHeldAt("remove");
  // The answer never comes: the request's thread is held between the rename and the delete.
  auto request =
      std::async(std::launch::async, [&] { return curl("-X DELETE " + kControl + "/api/books/" + b.pairId); });
  killWhenHeld("remove");
  request.wait();
  const fs::path leftover = lib->root() / (b.pairId + ".removed");
  ASSERT_TRUE(fs::exists(leftover / "meta.json"));
  EXPECT_FALSE(fs::exists(lib->pairDir(b.pairId)));
  // What a kill in the middle of the deletion leaves: some files gone, the record still there.
  fs::remove(leftover / "book.epub");
  fs::remove(leftover / "words.json");

  startHeldAt("");
  EXPECT_TRUE(books().empty()) << books().dump();
  EXPECT_FALSE(fs::exists(leftover)) << "leftovers of removals are deleted at start";
}

TEST_F(CrashE2E, AdditionKilledDuringItsFirstSaveIsCompletedAtStart) {
  startHeldAt("replace meta.json");
  uploadAll("b1", {{"Tale.epub", epub("Tale.epub", "A Tale", "Ann Author")},
                   {"tale.flac", tones("tale.flac", 20, {{2.0, 2.5}})}});
  ASSERT_EQ(add("b1").status, 200);
  killWhenHeld("replace meta.json");
  ASSERT_EQ(test::namesIn(lib->root()).size(), 1u);
  const fs::path dir = lib->root() / test::namesIn(lib->root())[0];
  ASSERT_EQ(test::namesIn(dir), (std::vector<std::string>{"audio.flac", "book.epub", "meta.json.tmp"}));

  startHeldAt("");
  auto entry = listed(dir.filename().string());
  ASSERT_FALSE(entry.is_null()) << books().dump();
  EXPECT_EQ(entry["title"], "A Tale");
  EXPECT_FALSE(entry.contains("error")) << entry.dump();
  EXPECT_TRUE(fs::exists(dir / "meta.json"));
  EXPECT_TRUE(test::namesIn(incoming()).empty()) << "the incoming folder is cleared at start";
  // And it is resumed like any book waiting for its sync.
  EXPECT_TRUE(waitUntil([&] { return listed(dir.filename().string()).contains("wordsSha"); }));
}

TEST_F(CrashE2E, KillDuringTheFinalSaveKeepsTheTranscribedChunks) {
  const Book b = fileTones("Two chunks", 1300);
  startHeldAt("replace meta.json");
  killWhenHeld("replace meta.json");
  const auto work = lib->workDir(b.pairId);
  ASSERT_TRUE(fs::exists(work / "words-000.json"));
  ASSERT_TRUE(fs::exists(work / "words-001.json"));
  ASSERT_FALSE(syncedOnDisk(b));
  const auto runs = fake.runs().size();
  ASSERT_EQ(runs, 2u);

  startHeldAt("");
  ASSERT_TRUE(waitUntil([&] { return syncedOnDisk(b); })) << program->err();
  EXPECT_EQ(fake.runs().size(), runs) << "no chunk is transcribed again";
  EXPECT_EQ(onDisk(b).wordsSha, sha256Hex(test::readText(lib->wordsPath(b))));
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(work); })) << "deleted once the record is saved";
}

TEST_F(CrashE2E, TranscriptLeftByAKilledRunIsNotTakenForTheNextOne) {
  const Book b = fileTones("Stale", 20);
  startHeldAt("replace words-000.json");
  killWhenHeld("replace words-000.json");
  const auto work = lib->workDir(b.pairId);
  ASSERT_TRUE(fs::exists(work / "chunk.json")) << "the transcript the killed run had read";
  ASSERT_FALSE(fs::exists(work / "words-000.json"));

  // The engine now exits 0 without a transcript, as the real tool does for audio it cannot
  // decode: the old transcript must not stand in for it.
  fake.setScript("fail-decode\n");
  startHeldAt("");
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
  EXPECT_NE(listed(b.pairId)["error"].get<std::string>().find("the speech engine wrote no transcript"),
            std::string::npos)
      << listed(b.pairId).dump();
  EXPECT_FALSE(listed(b.pairId).contains("wordsSha"));
  EXPECT_FALSE(fs::exists(work / "words-000.json"));

  fake.setScript("");
  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + b.pairId + "/retry").status, 204);
  ASSERT_TRUE(waitUntil([&] { return syncedOnDisk(b); }));
  EXPECT_EQ(test::readText(lib->wordsPath(b)),
            R"([{"text":"tone","start":2,"end":2.5},{"text":"tone","start":7.5,"end":8}])");
}

TEST_F(CrashE2E, StartUpShowsBooksWhoseFilesAreGoneAndNeverOffersThem) {
  const Book whole = fileBook("Whole", true);
  const Book noWords = fileBook("No words", true);
  const Book cutAudio = fileBook("Cut audio", true);
  const Book noEbook = fileBook("No ebook", false);
  fs::remove(lib->wordsPath(noWords));
  fs::resize_file(lib->audioPath(cutAudio), 3);
  fs::remove(lib->bookPath(noEbook));
  // Left by a killed re-sync of a synced book, and by a killed upload.
  writeFile(lib->workDir(whole.pairId) / "chunk.wav", std::string(4096, 'w'));
  writeFile(incoming() / "b7" / "part.mp3", "half an upload");

  startHeldAt("");
  struct Case {
    const Book& book;
    const char* error;  // "" for a whole book
  } cases[] = {
      {whole, ""},
      {noWords, "the book's files are incomplete: words.json is missing"},
      {cutAudio, "the book's files are incomplete: audio.mp3 has changed (3 bytes, 9 recorded)"},
      {noEbook, "the book's files are incomplete: book.epub is missing"},
  };
  for (const auto& c : cases) {
    const auto entry = listed(c.book.pairId);
    ASSERT_FALSE(entry.is_null()) << c.book.title;
    EXPECT_EQ(entry.value("error", ""), c.error) << c.book.title;
    EXPECT_EQ(entry.contains("wordsSha"), *c.error == '\0') << c.book.title;
    EXPECT_FALSE(entry.contains("status")) << c.book.title << ": not queued, it waits for Try again";
  }
  EXPECT_EQ(onDisk(noWords), noWords) << "the record on disk is kept as it was";
  EXPECT_FALSE(fs::exists(lib->workDir(whole.pairId)));
  EXPECT_FALSE(fs::exists(incoming() / "b7"));

  // Offered together with the whole one, the broken books are not in the pairs document.
  writeFile(tmp / "send.json",
            nlohmann::json{{"phone", ""}, {"books", {whole.pairId, noWords.pairId, cutAudio.pairId}}}.dump());
  const auto sent = curl("-H 'Content-Type: application/json' --data-binary @'" + (tmp / "send.json").string() + "' " +
                         kControl + "/api/send");
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The share server's own address: unit tests running beside this one may hold 8765.
  const std::string url = nlohmann::json::parse(sent.body)["url"];
  const auto pairs = nlohmann::json::parse(curl(url + "pairs").body);
  ASSERT_EQ(pairs["pairs"].size(), 1u) << pairs.dump();
  EXPECT_EQ(pairs["pairs"][0]["title"], "Whole");
}

// The data folder on a small tmpfs in a mount namespace of the test's own, so that the test
// can fill it or make it read-only under the running program.
class RefusingDisk : public CrashE2E {
 protected:
  void SetUp() override {
    CrashE2E::SetUp();
    if (IsSkipped()) return;
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs a mount namespace: " << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0) << std::strerror(errno);
    lib = *openLibrary(data() / "library");
  }
  void TearDown() override {
    program.reset();
    ::umount2(data().c_str(), MNT_DETACH);
  }

  void remount(unsigned long readOnly) {
    ASSERT_EQ(::mount(nullptr, data().c_str(), nullptr, MS_REMOUNT | readOnly, "size=4m"), 0) << std::strerror(errno);
  }

  // The sync of b fails at start; the page is shown the failure (with its reason) and Try
  // again, although the error could not be saved.
  void expectShownFailure(const Book& b, const std::string& reason) {
    ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
    const auto entry = listed(b.pairId);
    EXPECT_NE(entry["error"].get<std::string>().find(reason), std::string::npos) << entry.dump();
    EXPECT_FALSE(entry.contains("status")) << entry.dump();
    EXPECT_EQ(onDisk(b).error, "") << "the disk took no record";
  }

  void expectTryAgainSyncs(const Book& b) {
    EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + b.pairId + "/retry").status, 204);
    ASSERT_TRUE(waitUntil([&] { return syncedOnDisk(b); })) << books().dump();
    EXPECT_TRUE(listed(b.pairId).contains("wordsSha"));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(lib->workDir(b.pairId)); }));
  }
};

TEST_F(RefusingDisk, FullDisk) {
  const Book b = fileTones("Full", 20);
  const auto filler = data() / "filler";
  test::shell("dd if=/dev/zero of='" + filler.string() + "' bs=4k 2>/dev/null");
  startHeldAt("");
  // It could not write the chunk, in the system's words rather than FFmpeg's last ones.
  expectShownFailure(b, "ffmpeg failed: ");
  EXPECT_TRUE(listed(b.pairId)["error"].get<std::string>().ends_with(": No space left on device")) << books().dump();

  // A failed upload deletes what it wrote, which would keep the disk full.
  writeFile(tmp / "big.mp3", std::string(1 << 20, 'a'));
  const auto up = upload("b1", "big.mp3", tmp / "big.mp3");
  EXPECT_EQ(up.status, 500) << up.body;
  EXPECT_TRUE(test::namesIn(incoming() / "b1").empty());

  fs::remove(filler);
  expectTryAgainSyncs(b);
}

TEST_F(RefusingDisk, ReadOnlyDisk) {
  const Book b = fileTones("Read-only", 20);
  remount(MS_RDONLY);
  startHeldAt("");
  expectShownFailure(b, "Read-only file system");

  // A removal that cannot take the folder away leaves the book listed, and says why.
  EXPECT_EQ(curl("-X DELETE " + kControl + "/api/books/" + b.pairId).status, 204);
  const auto entry = listed(b.pairId);
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry.value("error", ""),
            "couldn't remove the book: rename " + lib->pairDir(b.pairId).string() + ": Read-only file system");

  remount(0);
  expectTryAgainSyncs(b);
  EXPECT_EQ(curl("-X DELETE " + kControl + "/api/books/" + b.pairId).status, 204);
  EXPECT_TRUE(books().empty());
  EXPECT_FALSE(fs::exists(lib->pairDir(b.pairId)));
}

}  // namespace
}  // namespace tv
