// Opening a library that a crash left behind, and the records that must reach the page even
// when the disk refuses them.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/library.h"
#include "platform/digest.h"
#include "support/book_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::TempDir;
using test::writeFile;

// A book of the given title whose files are written into its folder under root, with sizes
// that match the record. Nothing is saved.
Book bookWithFiles(const fs::path& root, const std::string& title, bool synced) {
  test::TestBook book(title);
  if (synced) book.synced();
  return book.layIn(root);
}

TEST(OpenLibrary, PutsRightWhatACrashLeft) {
  TempDir tmp;
  const fs::path root = tmp / "library";

  // A removal killed between its rename and the end of its deletion.
  const Book removed = bookWithFiles(root, "Removed", true);
  writeFile(root / removed.pairId / "meta.json", encodeBookFile(removed));
  fs::rename(root / removed.pairId, root / (removed.pairId + ".removed"));
  // An addition killed during its first save: whole meta.json.tmp, no meta.json.
  const Book added = bookWithFiles(root, "Added", false);
  writeFile(root / added.pairId / "meta.json.tmp", encodeBookFile(added));
  // The same, killed while the temporary record was being written.
  const Book cut = bookWithFiles(root, "Cut", false);
  writeFile(root / cut.pairId / "meta.json.tmp", encodeBookFile(cut).substr(0, 30));
  // A temporary record that names another pair.
  const Book stray = bookWithFiles(root, "Stray", false);
  writeFile(root / stray.pairId / "meta.json.tmp", encodeBookFile(added));
  // A sync killed part-way: its chunks are what the next run resumes from.
  const Book waiting = bookWithFiles(root, "Waiting", false);
  writeFile(root / waiting.pairId / "meta.json", encodeBookFile(waiting));
  writeFile(root / waiting.pairId / "work" / "words-000.json", "[]");
  // A re-sync of a synced book killed part-way.
  const Book resynced = bookWithFiles(root, "Resynced", true);
  writeFile(root / resynced.pairId / "meta.json", encodeBookFile(resynced));
  writeFile(root / resynced.pairId / "work" / "chunk.wav", "wav");

  auto lib = *openLibrary(root);
  EXPECT_FALSE(fs::exists(root / (removed.pairId + ".removed")));
  EXPECT_FALSE(lib->get(removed.pairId));

  EXPECT_EQ(lib->get(added.pairId), added);
  EXPECT_EQ(readAll(root / added.pairId / "meta.json"), encodeBookFile(added));
  EXPECT_FALSE(fs::exists(root / added.pairId / "meta.json.tmp"));

  EXPECT_FALSE(lib->get(cut.pairId));
  EXPECT_TRUE(fs::exists(root / cut.pairId / "meta.json.tmp")) << "skipped folders are left as they are";
  EXPECT_FALSE(lib->get(stray.pairId));
  // ...and named to the caller, which rebuilds or removes them (a queued repair, not at open).
  auto unrecorded = lib->unrecorded();
  std::sort(unrecorded.begin(), unrecorded.end());
  auto expected = std::vector<std::string>{cut.pairId, stray.pairId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unrecorded, expected);

  EXPECT_EQ(lib->get(waiting.pairId), waiting);
  EXPECT_TRUE(fs::exists(lib->workDir(waiting.pairId) / "words-000.json"));
  EXPECT_EQ(lib->get(resynced.pairId), resynced);
  EXPECT_FALSE(fs::exists(lib->workDir(resynced.pairId)));
  EXPECT_EQ(lib->list().size(), 3u);
}

TEST(OpenLibrary, BooksNotTrueToTheirFilesAreNotSynced) {
  TempDir tmp;
  const fs::path root = tmp / "library";
  struct Case {
    const char* name;
    bool synced;
    void (*damage)(const fs::path& dir);
    const char* error;  // "" when the book stays as it was
  } cases[] = {
      {"whole", true, [](const fs::path&) {}, ""},
      {"words gone", true, [](const fs::path& d) { fs::remove(d / "words.json"); },
       "the book's files are incomplete: words.json is missing"},
      {"words of another size", true, [](const fs::path& d) { writeFile(d / "words.json", "[ ]"); },
       "the book's files are incomplete: words.json has changed (3 bytes, 2 recorded)"},
      {"ebook and audio gone", true,
       [](const fs::path& d) {
         fs::remove(d / "book.epub");
         fs::remove(d / "audio.mp3");
       },
       "the book's files are incomplete: book.epub is missing, audio.mp3 is missing"},
      {"audio cut short, not synced", false, [](const fs::path& d) { fs::resize_file(d / "audio.mp3", 1); },
       "the book's files are incomplete: audio.mp3 has changed (1 bytes, 9 recorded)"},
      {"unsynced without words", false, [](const fs::path&) {}, ""},
  };
  std::vector<Book> saved;
  for (const auto& c : cases) {
    Book b = bookWithFiles(root, c.name, c.synced);
    writeFile(root / b.pairId / "meta.json", encodeBookFile(b));
    c.damage(root / b.pairId);
    saved.push_back(b);
  }
  auto lib = *openLibrary(root);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto got = lib->get(saved[i].pairId);
    ASSERT_TRUE(got) << c.name << ": the record is kept";
    EXPECT_EQ(got->error, c.error) << c.name;
    if (*c.error) {
      EXPECT_FALSE(got->synced()) << c.name << ": never offered";
      EXPECT_EQ(got->wordsBytes, 0) << c.name;
      EXPECT_TRUE(got->syncedAt.isZero()) << c.name;
    } else {
      EXPECT_EQ(*got, saved[i]) << c.name;
    }
    EXPECT_EQ(readAll(root / saved[i].pairId / "meta.json"), encodeBookFile(saved[i])) << c.name << ": disk untouched";
  }
}

TEST(Library, UpdateOrKeepHoldsARecordTheDiskRefuses) {
  TempDir tmp;
  auto lib = *openLibrary(tmp / "library");
  Book b = bookWithFiles(lib->root(), "Kept", false);
  ASSERT_TRUE(lib->save(b));
  const std::string before = readAll(lib->pairDir(b.pairId) / "meta.json");

  // A folder where the temporary record goes: every save fails.
  fs::create_directories(lib->pairDir(b.pairId) / "meta.json.tmp");
  b.error = "ffmpeg failed: Conversion failed!";
  EXPECT_FALSE(lib->update(b)) << "a plain update refuses";
  EXPECT_EQ(lib->get(b.pairId)->error, "");
  const Status kept = lib->updateOrKeep(b);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("meta.json.tmp"), std::string::npos) << kept.error().text();
  EXPECT_EQ(lib->get(b.pairId), b) << "memory holds it for the page";
  EXPECT_EQ(readAll(lib->pairDir(b.pairId) / "meta.json"), before);

  fs::remove(lib->pairDir(b.pairId) / "meta.json.tmp");
  b.error.clear();
  EXPECT_TRUE(lib->updateOrKeep(b));
  EXPECT_EQ((*openLibrary(lib->root()))->get(b.pairId), b) << "saved once the disk takes it";

  ASSERT_TRUE(lib->remove(b.pairId));
  b.error = "late";
  EXPECT_TRUE(lib->updateOrKeep(b));
  EXPECT_FALSE(lib->get(b.pairId)) << "a removed book does not come back";
  EXPECT_FALSE(fs::exists(lib->pairDir(b.pairId)));
}

// A sync's new list waits in the work folder; the record that names it is saved first. Every
// cut leaves the record and words.json of one list, never of two.
TEST(OpenLibrary, FinishesTheMoveOfANewWordListOnlyWhenItsRecordWasSaved) {
  TempDir tmp;
  const fs::path root = tmp / "library";
  const std::string oldWords = R"([{"text":"old","start":1,"end":2}])";
  const std::string newWords = R"([{"text":"new words","start":1,"end":2}])";
  struct Case {
    const char* name;
    bool recordSaved;  // killed after the record's save, before the list's rename
    bool firstSync;    // no words.json yet
  } cases[] = {
      {"re-sync, record saved", true, false},
      {"re-sync, killed before the save", false, false},
      {"first sync, record saved", true, true},
  };
  std::vector<std::pair<const Case*, Book>> laid;
  for (const auto& c : cases) {
    test::TestBook book(c.name);
    book.synced(oldWords);
    Book b = book.layIn(root);
    writeFile(root / b.pairId / "work" / "words.json", newWords);
    writeFile(root / b.pairId / "work" / "words-000.json", newWords);
    if (c.firstSync) fs::remove(root / b.pairId / "words.json");
    if (c.recordSaved) {
      b.wordsSha = sha256Hex(newWords);
      b.wordsBytes = static_cast<std::int64_t>(newWords.size());
    }
    writeFile(root / b.pairId / "meta.json", encodeBookFile(b));
    laid.emplace_back(&c, b);
  }
  auto lib = *openLibrary(root);
  for (const auto& [c, b] : laid) {
    const auto got = lib->get(b.pairId);
    ASSERT_TRUE(got) << c->name;
    EXPECT_EQ(*got, b) << c->name;
    EXPECT_EQ(readAll(lib->wordsPath(b)), c->recordSaved ? newWords : oldWords) << c->name;
    EXPECT_EQ(sha256Hex(readAll(lib->wordsPath(b))), got->wordsSha) << c->name;
    EXPECT_FALSE(fs::exists(lib->workDir(b.pairId))) << c->name;
  }
}

TEST(Library, UpdateWordsPutsTheListInPlaceOnlyWithItsRecord) {
  TempDir tmp;
  auto lib = *openLibrary(tmp / "library");
  const std::string oldWords = "[]", newWords = R"([{"text":"new","start":1,"end":2}])";
  test::TestBook made("Words");
  made.synced(oldWords);
  const Book old = made.fileIn(*lib);
  Book synced = old;
  synced.wordsSha = sha256Hex(newWords);
  synced.wordsBytes = static_cast<std::int64_t>(newWords.size());
  const fs::path staged = lib->stagedWordsPath(old.pairId);
  const fs::path meta = lib->pairDir(old.pairId) / "meta.json";

  {  // The disk refuses the record: the old record and the old list stay, the new list waits.
    writeFile(staged, newWords);
    fs::create_directories(lib->pairDir(old.pairId) / "meta.json.tmp");
    const auto got = lib->updateWords(synced, staged);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("meta.json.tmp"), std::string::npos) << got.error().text();
    EXPECT_EQ(lib->get(old.pairId), old);
    EXPECT_EQ(readAll(meta), encodeBookFile(old));
    EXPECT_EQ(readAll(lib->wordsPath(old)), oldWords);
    fs::remove(lib->pairDir(old.pairId) / "meta.json.tmp");
  }
  {  // The list cannot be moved: the map keeps the old record, the disk the new one, and the
     // next open finishes the move (the staged list is gone here, so it shows the words changed).
    fs::remove(staged);
    const auto got = lib->updateWords(synced, staged);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("rename " + staged.string()), std::string::npos) << got.error().text();
    EXPECT_EQ(lib->get(old.pairId), old);
    EXPECT_EQ(readAll(lib->wordsPath(old)), oldWords);
    ASSERT_TRUE(lib->save(old));
  }
  {  // Both change.
    writeFile(staged, newWords);
    EXPECT_EQ(lib->updateWords(synced, staged), true);
    EXPECT_EQ(lib->get(old.pairId), synced);
    EXPECT_EQ(readAll(meta), encodeBookFile(synced));
    EXPECT_EQ(readAll(lib->wordsPath(old)), newWords);
    EXPECT_FALSE(fs::exists(staged));
  }
  {  // Removed meanwhile: nothing is written, nothing comes back.
    ASSERT_TRUE(lib->remove(old.pairId));
    writeFile(staged, newWords);
    EXPECT_EQ(lib->updateWords(synced, staged), false);
    EXPECT_FALSE(lib->get(old.pairId));
    EXPECT_FALSE(fs::exists(meta));
  }
}

TEST(Library, RemoveReplacesALeftoverOfAnEarlierRemoval) {
  TempDir tmp;
  auto lib = *openLibrary(tmp / "library");
  Book b = bookWithFiles(lib->root(), "Twice", true);
  ASSERT_TRUE(lib->save(b));
  writeFile(lib->root() / (b.pairId + ".removed") / "audio.mp3", "old");
  ASSERT_TRUE(lib->remove(b.pairId));
  EXPECT_FALSE(lib->get(b.pairId));
  EXPECT_TRUE(fs::is_empty(lib->root()));
}

}  // namespace
}  // namespace tv
