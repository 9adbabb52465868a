// Opening a library that a crash left behind, and the records that must reach the page even
// when the disk refuses them.
#include <gtest/gtest.h>

#include "library/library.h"
#include "support/book_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::TempDir;
using testing::writeFile;

// A book of the given title whose files are written into its folder under root, with sizes
// that match the record. Nothing is saved.
Book bookWithFiles(const fs::path& root, const std::string& title, bool synced) {
  testing::TestBook book(title);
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
