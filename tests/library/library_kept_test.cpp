// Records that the disk refused and that the library keeps in memory only (updateOrKeep): the
// notes say which they are, and the next save the disk takes writes them after all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/library.h"
#include "platform/digest.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::TempDir;

Book bookTitled(const std::string& title) {
  Book b;
  b.title = title;
  b.bookSha = std::string(64, 'a');
  b.audioSha = std::string(64, 'b');
  b.pairId = pairId(sha256Hex(title), b.audioSha);
  b.bookName = "book.epub";
  b.audioName = "audio.mp3";
  return b;
}

class KeptRecords : public ::testing::Test {
 public:
  void SetUp() override {
    lib = *openLibrary(tmp.path());
    lib->setNotes([this](const std::string& note) { notes.push_back(note); });
    ASSERT_TRUE(lib->save(refused));
    ASSERT_TRUE(lib->save(other));
  }

  // Makes the refused book's record impossible to write (a folder holds its temporary name).
  void refuse() { fs::create_directories(lib->pairDir(refused.pairId) / "meta.json.tmp" / "x"); }
  void accept() { fs::remove_all(lib->pairDir(refused.pairId) / "meta.json.tmp"); }
  std::string onDisk(const Book& b) const { return readAll(lib->pairDir(b.pairId) / "meta.json"); }

  TempDir tmp;
  std::shared_ptr<Library> lib;
  std::vector<std::string> notes;
  Book refused = bookTitled("Refused");
  Book other = bookTitled("Other");
};

TEST_F(KeptRecords, ARefusedRecordIsToldAndSavedWithTheNextSaveTheDiskTakes) {
  refuse();
  Book stopped = refused;
  stopped.error = "Stopped.";
  const Status kept = lib->updateOrKeep(stopped);
  ASSERT_FALSE(kept);
  EXPECT_EQ(lib->get(refused.pairId), stopped) << "the page shows what the disk refused";
  EXPECT_EQ(onDisk(refused), encodeBookFile(refused));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "the record of \"Refused\" (" + refused.pairId + ") couldn't be saved: " + kept.error().text() +
                          "; the page shows it, but a restart brings back the older record on disk");

  // Still refused: another book's save goes through, the kept record stays kept, unsaid.
  Book otherChanged = other;
  otherChanged.durationSec = 5;
  ASSERT_TRUE(lib->save(otherChanged));
  EXPECT_EQ(onDisk(refused), encodeBookFile(refused));
  EXPECT_EQ(notes.size(), 1u);

  // The disk takes it again: the next save of any book writes the kept one too, once.
  accept();
  otherChanged.durationSec = 6;
  ASSERT_TRUE(lib->update(otherChanged));
  EXPECT_EQ(onDisk(refused), encodeBookFile(stopped));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "the record of \"Refused\" (" + refused.pairId + ") was saved after all");
  ASSERT_TRUE(lib->save(otherChanged));
  EXPECT_EQ(notes.size(), 2u);
}

TEST_F(KeptRecords, AKeptRecordReplacedOrRemovedIsNotWrittenAgain) {
  struct Case {
    const char* name;
    void (*after)(KeptRecords&);  // what happens to the kept record before the disk takes saves
    bool folderRemains;
  } cases[] = {
      {"saved by its own book",
       [](KeptRecords& t) {
         Book again = t.refused;
         again.error = "later";
         t.accept();
         ASSERT_TRUE(t.lib->save(again));
       },
       true},
      {"removed",
       [](KeptRecords& t) {
         t.accept();
         ASSERT_TRUE(t.lib->remove(t.refused.pairId));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(lib->save(refused));
    refuse();
    Book stopped = refused;
    stopped.error = "Stopped.";
    ASSERT_FALSE(lib->updateOrKeep(stopped));
    c.after(*this);
    notes.clear();
    ASSERT_TRUE(lib->save(other));
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(fs::exists(lib->pairDir(refused.pairId)), c.folderRemains);
    if (c.folderRemains) {
      EXPECT_NE(onDisk(refused), encodeBookFile(stopped));
    }
  }
}

}  // namespace
}  // namespace tv
