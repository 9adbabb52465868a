/*
 * Runs Library against real folders in a temporary directory and compares what it returns with
 * what is on disk. Tests build records with sampleBook, change the library through save, update,
 * amend and remove, then read it back through list, get and entries. Some open the same root a
 * second time, which shows what can be rebuilt from the meta.json files alone. Failing calls
 * matter as much as successful ones: after a refused change, both the record in memory and the
 * file must be what they were before.
 */
#include "library/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "library/sample_book.h"
#include "platform/digest.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::kAudioSha;
using test::kBookSha;
using test::readAll;
using test::sampleBook;
using test::TempDir;
using test::writeFile;

// The files of a sampleBook with the recorded sizes (the audio sparse), so that the record is
// loaded as it is when the library is opened again.
void writeSampleFiles(const std::filesystem::path& root, const Book& b) {
  // The file names are fixed to the ones sampleBook records, so a book given other names would not
  // match these files. The sizes do come from the record.
  writeFile(root / b.pairId / "book.epub", std::string(static_cast<std::size_t>(b.bookBytes), 'e'));
  writeFile(root / b.pairId / "audio.m4b", "");
  // Growing the empty file sets its length to the recorded 98765432109 bytes without writing them.
  // resize_file needs an existing file, hence the empty write before it.
  std::filesystem::resize_file(root / b.pairId / "audio.m4b", static_cast<std::uintmax_t>(b.audioBytes));
}

TEST(Library, OpenLoadsValidFoldersAndSkipsTheRest) {
  TempDir tmp;
  const auto root = tmp / "data" / "library";
  {
    // The inner scope ends this library before the root is opened again, so the later list can
    // only come from the disk. The root's parent is missing too, so opening has to create both
    // levels.
    auto lib = openLibrary(root);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE((*lib)->save(sampleBook()));
  }
  const Book good = sampleBook();
  writeSampleFiles(root, good);
  writeFile(root / "plain-file", "hello");
  std::filesystem::create_directories(root / "no-meta");
  // The first 40 bytes of a valid record: it starts as proper JSON and breaks off.
  writeFile(root / "truncated" / "meta.json", encodeBookFile(sampleBook()).substr(0, 40));
  Book other = sampleBook("Other");
  writeFile(root / "ffffffffffffffffffffffffffffffff" / "meta.json", encodeBookFile(other));  // names another id
  // 5 << 20 is 5242880 opening braces, none ever closed. Opening must get past a file this large
  // and this deeply nested and still load the good record.
  writeFile(root / "garbage" / "meta.json", std::string(5 << 20, '{'));
  std::filesystem::create_directories(root / "unreadable" / "meta.json");  // a folder cannot be read as a file

  auto lib = openLibrary(root);
  ASSERT_TRUE(lib);
  auto books = (*lib)->list();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0], good);
  // Skipping must not mean deleting: what open could not use is still there afterwards.
  for (const char* kept : {"plain-file", "no-meta", "truncated/meta.json", "garbage/meta.json",
                           "ffffffffffffffffffffffffffffffff/meta.json"}) {
    EXPECT_TRUE(std::filesystem::exists(root / kept)) << kept;
  }
}

// A record's pair id names its folder and its file names are joined into served paths, so a
// record that add could not have written is skipped, and its folder left as it is.
TEST(Library, OpenSkipsRecordsWhoseNamesAddCouldNotHaveWritten) {
  // Each row changes only the names in an otherwise ordinary sampleBook, so the names decide
  // whether the record is loaded.
  struct Case {
    const char* row;
    std::string folder;  // empty: the record's own pair id
    std::string pairId;  // empty: one of the row's own
    std::string bookName, audioName;
    bool loaded;
  } cases[] = {
      {"as Add writes them", "", "", "book.epub", "audio.m4b", true},
      {"another audio extension", "", "", "book.epub", "audio.ogg", true},
      {"book climbing out", "", "", "../../../../etc/hostname", "audio.m4b", false},
      {"book stem then a path", "", "", "book.epub/../../../x", "audio.m4b", false},
      {"audio climbing out", "", "", "book.epub", "../audio.m4b", false},
      {"audio with a backslash", "", "", "book.epub", "audio.m4b\\..\\x", false},
      {"absolute audio", "", "", "book.epub", "/etc/passwd", false},
      {"book without extension", "", "", "book", "audio.m4b", false},
      {"book with an empty extension", "", "", "book.", "audio.m4b", false},
      {"upper-case extension", "", "", "book.EPUB", "audio.m4b", false},
      {"two extensions", "", "", "book.tar.gz", "audio.m4b", false},
      {"other stem", "", "", "cover.epub", "audio.m4b", false},
      {"stems swapped", "", "", "audio.epub", "book.m4b", false},
      {"empty names", "", "", "", "", false},
      {"NUL in the extension", "", "", std::string("book.ep\0ub", 10), "audio.m4b", false},
      {"alternate data stream", "", "", "book.epub", "audio.m4b:x", false},
      {"upper-case pair id", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "book.epub",
       "audio.m4b", false},
      {"pair id that is not one", "not-a-pair-id", "not-a-pair-id", "book.epub", "audio.m4b", false},
  };
  TempDir tmp;
  const auto root = tmp / "library";
  std::vector<std::string> want;
  std::vector<std::filesystem::path> metas;  // one a row
  int n = 0;
  for (const auto& c : cases) {
    // The row's description becomes the title, which is how a loaded record is matched to its row
    // below.
    Book b = sampleBook(c.row);
    // The counter gives each row without an id of its own a different first argument, so the rows
    // get separate ids and do not overwrite each other's folder.
    b.pairId = c.pairId.empty() ? pairId(std::to_string(n++), kAudioSha) : c.pairId;
    b.bookName = c.bookName;
    b.audioName = c.audioName;
    metas.push_back(root / (c.folder.empty() ? b.pairId : c.folder) / "meta.json");
    // Only meta.json is written, with no book or audio beside it, and the valid rows are still
    // expected in the list.
    writeFile(metas.back(), encodeBookFile(b));
    if (c.loaded) want.push_back(c.row);
  }
  auto lib = openLibrary(root);
  ASSERT_TRUE(lib);
  std::vector<std::string> got;
  for (const Book& b : (*lib)->list()) got.push_back(b.title);
  // This sorts by bytes while list sorts by lower-cased title. The two agree for the loaded rows,
  // "another..." before "as...", but a loaded row starting with a capital could break that.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(std::filesystem::exists(metas[i])) << cases[i].row << ": the folder is left as it is";
  }
}

TEST(Library, OpenFailsWhenRootCannotBeCreated) {
  TempDir tmp;
  writeFile(tmp / "file", "x");
  // A regular file stands where the parent folder would be, so the root cannot be created under
  // it.
  auto lib = openLibrary(tmp / "file" / "library");
  ASSERT_FALSE(lib);
  // The expected text is built as a path so that it has the platform's separator.
  EXPECT_NE(lib.error().text().find((std::filesystem::path("file") / "library").string()), std::string::npos)
      << lib.error().text();
}

TEST(Library, ListSortsByLowerCasedTitle) {
  TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  EXPECT_TRUE(lib->list().empty());
  // In UTF-8 "Émile" starts with a byte above every ASCII letter, so it sorts after "Zed" rather
  // than beside the other E's. sampleBook works the title into the pair id, so each title gets its
  // own record.
  for (const char* t : {"Banana", "apple", "Émile", "cherry", "Zed"}) ASSERT_TRUE(lib->save(sampleBook(t)));
  std::vector<std::string> titles;
  for (const auto& b : lib->list()) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"apple", "Banana", "cherry", "Zed", "Émile"}));
}

// Two books of one title (two editions, two narrations) keep one order: by pair id.
TEST(Library, ListOrdersEqualTitlesByPairId) {
  TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  std::vector<std::string> ids;
  for (const char* audio : {"a1", "a2", "a3", "a4", "a5", "a6"}) {
    // The digit's character code picks the spelling: '1' is 49, odd, giving "Emma", and '2' is 50,
    // giving "EMMA". The spellings alternate, so an order that looked at case would show.
    Book b = sampleBook(audio[1] % 2 ? "Emma" : "EMMA");
    // sampleBook's own id depends on the title alone and would give only two ids for six books, so
    // the id is made from the audio digest instead.
    b.pairId = pairId(kBookSha, sha256Hex(audio));
    ids.push_back(b.pairId);
    ASSERT_TRUE(lib->save(b));
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> listed;
  for (const auto& b : lib->list()) listed.push_back(b.pairId);
  EXPECT_EQ(listed, ids);
}

// The order is kept as records change rather than sorted per listing: after every kind of
// change it is still the sorted one, entries lists what list does, and a record that did not
// change is the same shared record with the same generation.
TEST(Library, OrderAndRecordGenerationsFollowEveryChange) {
  TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  std::vector<Book> books;
  for (const char* t : {"Banana", "apple", "Emma", "EMMA", "cherry"}) {
    books.push_back(sampleBook(t));
    // The id is set once from the first title and kept when the title changes later, so a later
    // save replaces the record instead of adding another.
    books.back().pairId = pairId(kBookSha, sha256Hex(t));
    ASSERT_TRUE(lib->save(books.back()));
  }
  // The expected order, worked out afresh from the books still in the library. It reads the stored
  // records through get because the amend step changes a title that the copy in books never
  // receives.
  const auto sorted = [&] {
    std::vector<Book> kept;
    for (const Book& b : books) {
      if (lib->get(b.pairId)) kept.push_back(*lib->get(b.pairId));
    }
    std::sort(kept.begin(), kept.end(), [](const Book& a, const Book& b) {
      // Equal lower-cased titles, such as "Emma" and "EMMA", fall through to the pair id.
      return std::pair(toLower(a.title), a.pairId) < std::pair(toLower(b.title), b.pairId);
    });
    return kept;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::size_t> changed;  // indexes into books whose record is new
  };
  const std::vector<Step> steps = {
      {"a new title moves the book",
       [&] {
         books[0].title = "Zebra";
         ASSERT_TRUE(lib->save(books[0]));
       },
       {0}},
      {"an update in place",
       [&] {
         books[2].error = "x";
         ASSERT_TRUE(*lib->update(books[2]));
       },
       {2}},
      {"an amend",
       [&] {
         ASSERT_TRUE(*lib->amend(books[4].pairId, [](Book& b) {
           b.title = "Aardvark";
           return true;
         }));
       },
       {4}},
      {"an amend that declines", [&] { ASSERT_FALSE(*lib->amend(books[1].pairId, [](Book&) { return false; })); }, {}},
      {"a removal", [&] { ASSERT_TRUE(lib->remove(books[3].pairId)); }, {}},
      {"the book again, by another title",
       [&] {
         // The new title equals that of books[1], so the returning book also has to be placed by
         // the pair id tie-break.
         books[3].title = "apple";
         ASSERT_TRUE(lib->save(books[3]));
       },
       {3}},
  };
  std::vector<Library::Entry> before = lib->entries();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken before the change: a new record's generation must be above this value and no higher
    // than the library's counter afterwards.
    const std::uint64_t generation = lib->generation();
    step.change();
    const std::vector<Library::Entry> after = lib->entries();
    const std::vector<Book> listed = lib->list();
    EXPECT_EQ(listed, sorted());
    ASSERT_EQ(after.size(), listed.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(*after[i].book, listed[i]);
      // Steps with an empty changed list, the declined amend and the removal, make no entry new,
      // so all remaining entries must pass the unchanged branch.
      const bool isNew = std::any_of(step.changed.begin(), step.changed.end(),
                                     [&](std::size_t k) { return books[k].pairId == listed[i].pairId; });
      const auto old = std::find_if(before.begin(), before.end(),
                                    [&](const Library::Entry& e) { return e.book->pairId == listed[i].pairId; });
      if (isNew) {
        EXPECT_GT(after[i].generation, generation) << listed[i].title;
        EXPECT_LE(after[i].generation, lib->generation()) << listed[i].title;
      } else {
        ASSERT_NE(old, before.end()) << listed[i].title;
        // Compares the pointers, not the contents: an equal copy of the record would fail here.
        EXPECT_EQ(after[i].book, old->book) << listed[i].title;
        EXPECT_EQ(after[i].generation, old->generation) << listed[i].title;
      }
    }
    // Each step is measured against the one before it, so a record changed earlier must then stay
    // as it is.
    before = after;
  }
}

TEST(Library, SaveReplacesAtomicallyAndFailureChangesNothing) {
  TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  Book b = sampleBook();
  ASSERT_TRUE(lib->save(b));
  const auto meta = lib->pairDir(b.pairId) / "meta.json";
  EXPECT_EQ(readAll(meta), encodeBookFile(b));
  // The temporary file must be gone once a save has succeeded.
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(b.pairId) / "meta.json.tmp"));

  // The temporary name is taken by a folder, so the write fails before anything is replaced.
  std::filesystem::create_directories(lib->pairDir(b.pairId) / "meta.json.tmp" / "x");
  Book changed = b;
  changed.error = "boom";
  EXPECT_FALSE(lib->save(changed));
  EXPECT_EQ(readAll(meta), encodeBookFile(b));
  // The record in memory must not run ahead of the disk: a save that fails leaves get returning
  // the old book.
  EXPECT_EQ(lib->get(b.pairId), b);

  // The library folder gone: the save fails (the folder is made again, but not for a file).
  std::filesystem::remove_all(tmp.path());
  writeFile(tmp.path(), "now a file");
  EXPECT_FALSE(lib->save(changed));
  EXPECT_EQ(lib->get(b.pairId), b);
  // Puts a folder back at the path before tmp goes out of scope.
  std::filesystem::remove(tmp.path());
  std::filesystem::create_directories(tmp.path());
}

TEST(Library, RemoveGuardsTheDisk) {
  TempDir tmp;
  const auto root = tmp / "library";
  auto lib = *openLibrary(root);
  Book b = sampleBook();
  ASSERT_TRUE(lib->save(b));
  writeFile(tmp / "outside" / "keep", "x");
  writeFile(root / "notanid" / "keep", "x");
  // None of these is a pair id, yet joined to the root they would reach real places: "" and "."
  // the library itself, ".." its parent, "../library" the root again. Removing them reports
  // success and must delete nothing.
  for (const char* id : {"..", "", "../outside", "notanid", "../library", "."}) {
    EXPECT_TRUE(lib->remove(id)) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(tmp / "outside" / "keep"));
  EXPECT_TRUE(std::filesystem::exists(root / "notanid" / "keep"));
  EXPECT_TRUE(std::filesystem::exists(lib->pairDir(b.pairId)));

  // A pair id not in the map still deletes a matching folder.
  const std::string stray = "0123456789abcdef0123456789abcdef";
  writeFile(root / stray / "audio.mp3", "x");
  EXPECT_TRUE(lib->remove(stray));
  EXPECT_FALSE(std::filesystem::exists(root / stray));

  EXPECT_TRUE(lib->remove(b.pairId));
  EXPECT_FALSE(lib->get(b.pairId));
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(b.pairId)));
  EXPECT_TRUE(lib->remove(b.pairId)) << "a missing folder is success";
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

TEST(Library, UpdateStoresOnlyWhileTheBookIsThere) {
  test::TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  Book b = sampleBook();
  ASSERT_TRUE(lib->save(b));
  b.error = "whisper-cli failed: x";
  // The result holds a bool, so comparing with true fails both on an error and on a book that was
  // not there.
  EXPECT_EQ(lib->update(b), true);
  EXPECT_EQ(lib->get(b.pairId)->error, b.error);
  ASSERT_TRUE(lib->remove(b.pairId));
  // A book removed in the meantime is an ordinary false, not an error, and the update must not
  // bring back its record or folder.
  EXPECT_EQ(lib->update(b), false);
  EXPECT_FALSE(lib->get(b.pairId));
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(b.pairId)));
}

// Library::amend changes the stored record, not the caller's older copy, and only when asked to.
TEST(Library, AmendChangesTheStoredRecord) {
  test::TempDir tmp;
  auto lib = *openLibrary(tmp.path());
  Book b = sampleBook();
  // The library is opened again below and the whole record compared, so files of the recorded
  // sizes have to exist.
  writeSampleFiles(tmp.path(), b);
  ASSERT_TRUE(lib->save(b));
  Book newer = b;
  newer.error = "saved meanwhile";
  ASSERT_TRUE(lib->save(newer));

  EXPECT_EQ(lib->amend(b.pairId, [](Book&) { return false; }), false);
  EXPECT_EQ(lib->amend(b.pairId,
                       [](Book& r) {
                         // Only matchRate is set here. The comparison with newer then shows that
                         // the error text saved after b was copied has survived.
                         r.matchRate = 0.5;
                         return true;
                       }),
            true);
  newer.matchRate = 0.5;
  EXPECT_EQ(lib->get(b.pairId), newer);
  EXPECT_EQ((*openLibrary(tmp.path()))->get(b.pairId), newer) << "on disk too";

  ASSERT_TRUE(lib->remove(b.pairId));
  bool called = false;
  // The assignment also returns true, so a callback run by mistake would both set the flag and ask
  // for the record to be stored.
  EXPECT_EQ(lib->amend(b.pairId, [&](Book&) { return called = true; }), false);
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(b.pairId)));
}

}  // namespace
}  // namespace tv
