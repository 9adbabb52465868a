// Crash safety of what a phone downloads: a re-sync cut at each step of its save, or refused by
// the disk, leaves the word list and its record of one and the same list, so the transcript a
// phone fetches has the digest of its pairs document. And an addition cut short leaves nothing
// that stays for ever: its pair folder is rebuilt into a book, or removed.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::curl;
using test::CurlAnswer;
using test::kControl;
using test::writeFile;

// What the share server gives a phone for one book: the transcript's digest in the pairs
// document and the digest of the transcript it then sends.
struct Download {
  std::string documented;
  std::string got;
};

class ResyncCrash : public test::IntakeE2E {
 protected:
  // A synced book of tone bursts whose word list reads "old" for each burst, with a match rate
  // so that the start queues nothing for it.
  Book syncedTones(const std::string& title) {
    Book b = test::TestBook(title)
                 .audioName("audio.flac")
                 .durationSec(20)
                 .audio([](const fs::path& audio) {
                   test::toneBursts(audio, 20, {{2.0, 2.5}, {7.5, 8.0}});
                 })
                 .synced(kOldWords)
                 .fileIn(*lib);
    b.matchRate = 1;
    EXPECT_TRUE(lib->save(b));
    return b;
  }

  Book onDisk(const Book& b) const {
    return decodeBook(test::readText(lib->pairDir(b.pairId) / "meta.json")).value_or(Book{});
  }

  nlohmann::json listed(const std::string& pairId) {
    for (const auto& b : books()) {
      if (b.value("pairId", "") == pairId) return b;
    }
    return nullptr;
  }

  CurlAnswer retry(const Book& b) { return curl("-X POST " + kControl + "/api/books/" + b.pairId + "/retry"); }

  // Offers the book by the typed-address route and downloads its transcript as a phone does.
  Download download(const std::string& pairId) {
    writeFile(tmp / "send.json", nlohmann::json{{"phone", ""}, {"books", {pairId}}}.dump());
    const auto sent = curl("-H 'Content-Type: application/json' --data-binary @'" + (tmp / "send.json").string() +
                           "' " + kControl + "/api/send");
    EXPECT_EQ(sent.status, 200) << sent.body;
    if (sent.status != 200) return {};
    const std::string url = nlohmann::json::parse(sent.body)["url"];
    const auto pairs = nlohmann::json::parse(curl(url + "pairs").body);
    if (pairs["pairs"].size() != 1) {
      ADD_FAILURE() << "not offered: " << pairs.dump();
      return {};
    }
    const auto words = curl(url + "transcript/" + pairId + ".json");
    EXPECT_EQ(words.status, 200);
    return {pairs["pairs"][0]["transcript"]["sha256"], sha256Hex(words.body)};
  }

  // The book is listed synced, without an error, and what a phone fetches is the list its
  // record names (and the one on disk): the old list or the new one, never a mix.
  void expectWhole(const Book& b, const std::string& words, const std::string& what) {
    ASSERT_TRUE(waitUntil([&] { return !listed(b.pairId).is_null(); })) << what;
    const auto entry = listed(b.pairId);
    EXPECT_EQ(entry.value("wordsSha", ""), sha256Hex(words)) << what << ": " << entry.dump();
    EXPECT_FALSE(entry.contains("error")) << what << ": " << entry.dump();
    EXPECT_EQ(test::readText(lib->wordsPath(b)), words) << what;
    EXPECT_EQ(onDisk(b).wordsSha, sha256Hex(words)) << what;
    const Download d = download(b.pairId);
    EXPECT_EQ(d.got, d.documented) << what;
    EXPECT_EQ(d.got, sha256Hex(words)) << what;
  }

  static constexpr const char* kOldWords = R"([{"text":"old","start":2,"end":2.5}])";
  static constexpr const char* kNewWords = R"([{"text":"new","start":2,"end":2.5},{"text":"new","start":7.5,"end":8}])";
};

TEST_F(ResyncCrash, AReSyncKilledAtEachStepOfItsSaveLeavesOneListAndItsRecord) {
  struct Case {
    const char* hold;
    bool newList;  // the record was saved before the kill
  } cases[] = {
      {"replace words.json", false},  // the new list half written beside the chunks
      {"replace meta.json", false},   // the new list whole, its record half written
      {"place words.json", true},     // the record saved, the list not yet moved into place
  };
  fake.setScript("burst-text new\n");
  for (const auto& c : cases) {
    const Book b = syncedTones(c.hold);
    startHeldAt(c.hold);
    ASSERT_EQ(retry(b).status, 204) << c.hold;
    killWhenHeld(c.hold);
    EXPECT_EQ(test::readText(lib->wordsPath(b)), kOldWords)
        << c.hold << ": the old list is in place until the record is saved";

    startHeldAt("");
    expectWhole(b, c.newList ? kNewWords : kOldWords, c.hold);
    EXPECT_FALSE(fs::exists(lib->workDir(b.pairId))) << c.hold;
    ASSERT_TRUE(lib->remove(b.pairId));
  }
}

TEST_F(ResyncCrash, AReSyncWhoseRecordTheDiskRefusesKeepsTheOldListAndShowsTheError) {
  const Book b = syncedTones("Refused");
  fake.setScript("burst-text new\n");
  // Every save of this record fails from here on: a folder stands where its temporary file goes.
  fs::create_directories(lib->pairDir(b.pairId) / "meta.json.tmp");
  startHeldAt("");
  ASSERT_EQ(retry(b).status, 204);
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
  const auto entry = listed(b.pairId);
  EXPECT_NE(entry["error"].get<std::string>().find("meta.json.tmp"), std::string::npos) << entry.dump();
  EXPECT_EQ(entry.value("wordsSha", ""), b.wordsSha) << "still the old list";
  EXPECT_EQ(test::readText(lib->wordsPath(b)), kOldWords);
  const Download d = download(b.pairId);
  EXPECT_EQ(d.got, d.documented);
  EXPECT_EQ(d.got, b.wordsSha);

  // And at the next start too; once the disk takes it, Try again stores the new list.
  startHeldAt("");
  EXPECT_EQ(test::readText(lib->wordsPath(b)), kOldWords);
  EXPECT_EQ(download(b.pairId).got, b.wordsSha);
  fs::remove(lib->pairDir(b.pairId) / "meta.json.tmp");
  ASSERT_EQ(retry(b).status, 204);
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).value("wordsSha", "") == sha256Hex(kNewWords); }))
      << books().dump();
  expectWhole(b, kNewWords, "after Try again");
}

// The add's pair folder without a record, as a kill while the files moved in or while the
// first record was written leaves it: rebuilt when its files make the pair, removed otherwise.
TEST_F(ResyncCrash, PairFoldersWithoutARecordAreRebuiltOrRemoved) {
  const fs::path ebook = epub("Tale.epub", "A Tale", "Ann Author");
  const fs::path audio = tones("tale.flac", 20, {{2.0, 2.5}});
  const std::string id = pairId(fileSha(ebook)->sha, fileSha(audio)->sha);
  const fs::path whole = lib->pairDir(id);
  fs::create_directories(whole);
  fs::copy_file(ebook, whole / "book.epub");
  fs::copy_file(audio, whole / "audio.flac");
  writeFile(whole / "meta.json.tmp", R"({"pairId":")");  // killed while it was written
  // Only the ebook had moved in.
  const fs::path half = lib->pairDir(std::string(32, 'a'));
  fs::create_directories(half);
  fs::copy_file(ebook, half / "book.epub");
  // The audio was being copied in: its digest does not give the folder's pair id.
  const fs::path partial = lib->pairDir(std::string(32, 'b'));
  fs::create_directories(partial);
  fs::copy_file(ebook, partial / "book.epub");
  writeFile(partial / "audio.flac", test::readText(audio).substr(0, 1000));

  startHeldAt("");
  ASSERT_TRUE(waitUntil([&] { return listed(id).contains("wordsSha"); })) << books().dump();
  const auto entry = listed(id);
  EXPECT_EQ(entry["title"], "A Tale");
  EXPECT_EQ(entry["author"], "Ann Author");
  EXPECT_NEAR(entry["durationSec"].get<double>(), 20, 0.1);
  EXPECT_EQ(entry["audioSha"], fileSha(audio)->sha);
  EXPECT_EQ(books().size(), 1u) << books().dump();
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(half) && !fs::exists(partial); }));
  const std::string log = curl(kControl + "/api/log").body;
  EXPECT_NE(log.find("removed the pair folder " + std::string(32, 'a') +
                     ", left without a record by an addition cut short: it held book.epub\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("removed the pair folder " + std::string(32, 'b')), std::string::npos) << log;
  const Download d = download(id);
  EXPECT_EQ(d.got, d.documented);

  // The rebuilt record is an ordinary one: the next start loads it as it is.
  Book rebuilt;
  rebuilt.pairId = id;
  rebuilt = onDisk(rebuilt);
  startHeldAt("");
  EXPECT_EQ(listed(id).value("wordsSha", ""), rebuilt.wordsSha);
  EXPECT_EQ(test::namesIn(lib->root()), std::vector<std::string>{id});
}

// The data folder on a small tmpfs in a mount namespace of the test's own.
class ResyncRefusingDisk : public ResyncCrash {
 protected:
  void SetUp() override {
    ResyncCrash::SetUp();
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
  void fill() { test::shell("dd if=/dev/zero of='" + (data() / "filler").string() + "' bs=4k 2>/dev/null"); }
};

// The new list cannot even be written (its chunk is cached, so no tool runs): the old list and
// record stay, with the error shown.
TEST_F(ResyncRefusingDisk, AFullOrReadOnlyDiskKeepsTheOldListAndTheRecordThatNamesIt) {
  struct Case {
    const char* name;
    bool full;  // otherwise read-only
    const char* reason;
  } cases[] = {{"full", true, "No space left on device"}, {"read-only", false, "Read-only file system"}};
  for (const auto& c : cases) {
    const Book b = syncedTones(c.name);
    startHeldAt("");
    // After the start, which deletes a synced book's work folder.
    writeFile(lib->workDir(b.pairId) / "words-000.json", kNewWords);
    if (c.full) {
      fill();
    } else {
      ASSERT_EQ(::mount(nullptr, data().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m"), 0)
          << std::strerror(errno);
    }
    ASSERT_EQ(retry(b).status, 204) << c.name;
    ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << c.name << ": " << books().dump();
    const auto entry = listed(b.pairId);
    EXPECT_NE(entry["error"].get<std::string>().find(c.reason), std::string::npos) << c.name << ": " << entry.dump();
    EXPECT_EQ(entry.value("wordsSha", ""), b.wordsSha) << c.name;
    EXPECT_EQ(test::readText(lib->wordsPath(b)), kOldWords) << c.name;
    const Download d = download(b.pairId);
    EXPECT_EQ(d.got, d.documented) << c.name;
    EXPECT_EQ(d.got, b.wordsSha) << c.name;
    program.reset();
    ASSERT_EQ(::mount(nullptr, data().c_str(), nullptr, MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
    fs::remove(data() / "filler");
    ASSERT_TRUE(lib->remove(b.pairId));
  }
}

// A chunk cut on a nearly full disk stops part-way: the part goes, the finished chunk stays.
TEST_F(ResyncRefusingDisk, ASyncFailingOnAFullDiskRemovesItsPartialChunk) {
  const Book b = test::TestBook("Two chunks")
                     .audioName("audio.flac")
                     .durationSec(1210)
                     .audio([](const fs::path& audio) {
                       test::toneBursts(audio, 1210, {{2.0, 2.5}, {1205, 1206}});
                     })
                     .fileIn(*lib);
  writeFile(lib->workDir(b.pairId) / "words-000.json", kNewWords);
  fill();
  // Room for a part of the second chunk's 10 seconds of 16 kHz audio (320 kB), not all of it.
  fs::resize_file(data() / "filler", fs::file_size(data() / "filler") - (64 << 10));
  startHeldAt("");
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
  EXPECT_NE(listed(b.pairId)["error"].get<std::string>().find("ffmpeg failed: "), std::string::npos) << books().dump();
  EXPECT_FALSE(fs::exists(lib->workDir(b.pairId) / "chunk.wav"));
  EXPECT_EQ(test::readText(lib->workDir(b.pairId) / "words-000.json"), kNewWords) << "the finished chunk stays";
}

// The files move in (renames within the disk, no room needed) and the first record is refused:
// the failure shown on the board is the whole story, nothing of the book comes back later.
TEST_F(ResyncRefusingDisk, AnAdditionWhoseFirstSaveIsRefusedLeavesNothing) {
  startHeldAt("");
  uploadAll("b1", {{"Tale.epub", epub("Tale.epub", "A Tale", "Ann Author")},
                   {"tale.flac", tones("tale.flac", 20, {{2.0, 2.5}})}});
  fill();
  ASSERT_EQ(add("b1").status, 200);
  ASSERT_TRUE(waitUntil([&] {
    const auto p = preparing();
    return p.size() == 1 && p[0].value("state", "") == "failed";
  })) << state().dump();
  EXPECT_NE(preparing()[0].value("message", "").find("No space left on device"), std::string::npos) << state().dump();
  EXPECT_TRUE(test::namesIn(lib->root()).empty()) << "the pair folder is taken away with the failure";
  fs::remove(data() / "filler");

  startHeldAt("");
  EXPECT_TRUE(books().empty()) << books().dump();
  EXPECT_TRUE(test::namesIn(lib->root()).empty());
}

}  // namespace
}  // namespace tv
