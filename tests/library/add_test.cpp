// Filing a pair with add: the record it builds, the names it gives the files, what it does
// with a pair that is already there, and what it leaves behind when a step fails.
#include "library/add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "library/zip_fixture.h"
#include "platform/digest.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

using test::readAll;
using test::TempDir;
using test::writeFile;
using test::writeZip;

// A small EPUB; an empty title or author leaves that element out.
void writeEpub(const fs::path& p, const std::string& title, const std::string& author) {
  // The texts go into the XML unescaped, so callers must not pass characters such as & or <.
  std::string meta;
  if (!title.empty()) meta += "<dc:title>" + title + "</dc:title>";
  if (!author.empty()) meta += "<dc:creator>" + author + "</dc:creator>";
  // The EPUB format wants mimetype as the first entry. container.xml names c.opf, and that is
  // where title and author are found.
  writeZip(p,
           {{"mimetype", "application/epub+zip", true},
            {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles></container>"},
            {"c.opf",
             "<package><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + meta + "</metadata></package>"}});
}

// Folders are listed too. The sort is needed because directory iteration has no fixed order and
// callers compare whole vectors.
std::vector<fs::path> listTree(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test an empty library and, beside it, a folder for the files to add. As incoming lies
// outside the library, a listing of the library shows nothing but what was filed there.
class AddTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = openLibrary(dir_ / "library");
    // A fatal failure here makes GoogleTest skip the test body, so tests may use lib_ without
    // checking it.
    ASSERT_TRUE(lib.has_value());
    lib_ = *lib;
    fs::create_directories(incoming_);
  }

  // The pair id the two files will get, from their contents.
  static std::string idOf(const fs::path& ebook, const fs::path& audio) {
    // Reads both files, so it has to be called before add moves them away. The order counts: the
    // ebook's digest comes first.
    return pairId(sha256Hex(readAll(ebook)), sha256Hex(readAll(audio)));
  }

  TempDir dir_;
  fs::path incoming_ = dir_ / "incoming";
  std::shared_ptr<Library> lib_;
};

TEST_F(AddTest, FilesThePairAndSavesItsFirstRecord) {
  const fs::path ebook = incoming_ / "My Book.EPUB";
  const fs::path audio = incoming_ / "part 1.M4B";
  // The spaces around the title are deliberate; the record must hold it trimmed.
  writeEpub(ebook, "  Moby-Dick ", "Herman Melville");
  // Kept now because a successful add moves the file out of incoming.
  const std::string ebookBytes = readAll(ebook);
  const std::string audioBytes(300000, 'a');
  writeFile(audio, audioBytes);
  const std::string id = idOf(ebook, audio);

  const Time added = *parseRfc3339("2026-12-31T19:45:00+01:00");
  const AddResult got = add(*lib_, ebook, audio, 3723.25, {added, {"My Book.EPUB", "part 1.M4B"}});
  ASSERT_TRUE(got.ok()) << got.status.error().text();
  // Filled in field by field from the inputs and not from the result, so that a field add leaves
  // out or sets wrongly breaks the comparison.
  Book want;
  want.pairId = id;
  want.title = "Moby-Dick";
  want.author = "Herman Melville";
  want.bookName = "book.epub";
  want.bookBytes = static_cast<std::int64_t>(ebookBytes.size());
  want.bookSha = sha256Hex(ebookBytes);
  want.audioName = "audio.m4b";
  want.audioBytes = 300000;
  want.audioSha = sha256Hex(audioBytes);
  want.durationSec = 3723.25;
  want.addedAt = added;
  want.uploadedNames = {"My Book.EPUB", "part 1.M4B"};
  EXPECT_EQ(got.book, want);
  EXPECT_TRUE(got.book.syncedAt.isZero());

  EXPECT_FALSE(fs::exists(ebook));
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(readAll(lib_->bookPath(want)), ebookBytes);
  EXPECT_EQ(readAll(lib_->audioPath(want)), audioBytes);
  EXPECT_EQ(listTree(lib_->pairDir(id)), (std::vector<fs::path>{"audio.m4b", "book.epub", "meta.json"}));
  EXPECT_EQ(lib_->get(id), want);
  // A second Library on the same folder has to read the record back, whereas lib_ could answer
  // from memory.
  auto reopened = openLibrary(dir_ / "library");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->get(id), want) << "the record is on disk";
}

TEST_F(AddTest, SamePairTwiceReturnsTheStoredRecordAndCreatesNothing) {
  writeEpub(incoming_ / "b.epub", "Title", "Author");
  writeFile(incoming_ / "a.mp3", "audio bytes");
  const std::string ebookBytes = readAll(incoming_ / "b.epub");
  const AddResult first = add(*lib_, incoming_ / "b.epub", incoming_ / "a.mp3", 10);
  ASSERT_TRUE(first.ok());
  // Makes the stored record differ from anything add would build from the two files. If the second
  // add returned a fresh record, the sync fields would be missing and the comparison would fail.
  Book synced = first.book;
  synced.wordsSha = std::string(64, 'c');
  synced.wordsBytes = 99;
  synced.syncedAt = platform::localTimeNow();
  ASSERT_TRUE(lib_->save(synced).has_value());

  // The same two files again, under other names and with another duration.
  writeFile(incoming_ / "again.EPUB", ebookBytes);
  writeFile(incoming_ / "again.wav", "audio bytes");
  const auto libraryBefore = listTree(dir_ / "library");
  // The pair is recognized by contents alone. The duration 99 is ignored in favour of the stored
  // 10, and the caller keeps its two files.
  const AddResult second = add(*lib_, incoming_ / "again.EPUB", incoming_ / "again.wav", 99);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.book, synced) << "the stored record, sync state included";
  EXPECT_EQ(listTree(dir_ / "library"), libraryBefore);
  EXPECT_TRUE(fs::exists(incoming_ / "again.EPUB")) << "neither moved nor deleted";
  EXPECT_TRUE(fs::exists(incoming_ / "again.wav"));
  EXPECT_EQ(lib_->list().size(), 1u);

  // Swapping the roles is another pair.
  EXPECT_NE(pairId(synced.audioSha, synced.bookSha), synced.pairId);
}

// One pair of input names with the names and title expected in the record. The paths may contain
// folders, which the test creates.
struct NameCase {
  const char* ebook;  // inside the incoming folder
  const char* audio;
  std::string title;   // in the EPUB; empty: none
  std::string author;  // in the EPUB
  const char* bookName;
  const char* audioName;
  const char* wantTitle;
};

TEST_F(AddTest, FileNamesAndTitleFallback) {
  // Only the last extension is cut or kept: "Story.Final.EPUB" gives the title "Story.Final" and
  // the file "book.epub". A dot in a folder name, as in "dir.v2/track", makes no extension, and
  // lower-casing reaches beyond ASCII, from "ÉPUB" to "épub". The file name becomes the title only
  // where the EPUB has none.
  const std::vector<NameCase> cases = {
      {"Story", "a.mp3", "", "", "book", "audio.mp3", "Story"},
      {"Story.Final.EPUB", "x.M4B", "", "", "book.epub", "audio.m4b", "Story.Final"},
      {"My Book.EPUB", "noext", "", "Writer", "book.epub", "audio", "My Book"},
      {"Titled.epub", "dir.v2/track", "Real Title", "Writer", "book.epub", "audio", "Real Title"},
      {"Livre.ÉPUB", "Piste.OGG", "", "", "book.épub", "audio.ogg", "Livre"},
      {"dir.with.dots/Notes", "a.Opus", "", "", "book", "audio.opus", "Notes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The literals are UTF-8, and the conversion keeps "Livre.ÉPUB" intact on systems whose narrow
    // paths use another encoding.
    const fs::path ebook = incoming_ / pathFromUtf8(c.ebook);
    const fs::path audio = incoming_ / pathFromUtf8(c.audio);
    fs::create_directories(ebook.parent_path());
    fs::create_directories(audio.parent_path());
    writeEpub(ebook, c.title, c.author);
    // The number makes each audio file different. Several cases have neither title nor author and
    // so may yield identical EPUBs; with equal audio too they would be one pair, and add would
    // return the earlier record.
    writeFile(audio, "audio of case " + std::to_string(n++));
    const AddResult got = add(*lib_, ebook, audio, 1);
    ASSERT_TRUE(got.ok()) << c.ebook << ": " << got.status.error().text();
    EXPECT_EQ(got.book.bookName, c.bookName) << c.ebook;
    EXPECT_EQ(got.book.audioName, c.audioName) << c.ebook;
    EXPECT_EQ(got.book.title, c.wantTitle) << c.ebook;
    EXPECT_EQ(got.book.author, c.author) << c.ebook << ": the author is kept when the title falls back";
    EXPECT_TRUE(fs::exists(lib_->bookPath(got.book))) << c.ebook;
    EXPECT_TRUE(fs::exists(lib_->audioPath(got.book))) << c.ebook;
  }
}

TEST_F(AddTest, UnreadableInputsGiveTheSystemErrorAndAnEmptyRecord) {
  writeEpub(incoming_ / "b.epub", "T", "");
  writeFile(incoming_ / "a.mp3", "x");
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {incoming_ / "missing.epub", incoming_ / "a.mp3"},
      {incoming_ / "b.epub", incoming_ / "missing.mp3"},
  };
  for (const auto& [ebook, audio] : cases) {
    const AddResult got = add(*lib_, ebook, audio, 1);
    ASSERT_FALSE(got.ok());
    // Looks for the missing file after the call, which works because a failed add has not moved
    // the one that exists.
    const fs::path missing = fs::exists(ebook) ? audio : ebook;
    EXPECT_EQ(got.status.error().text(), "open " + pathToUtf8(missing) + ": No such file or directory");
    EXPECT_EQ(got.book, Book{});
  }
  // Both inputs must be readable before a pair folder is made, so not even an empty one may
  // remain.
  EXPECT_TRUE(listTree(dir_ / "library").empty());
}

TEST_F(AddTest, FailedStepsTakeAwayWhatTheyMovedIn) {
  const fs::path ebook = incoming_ / "b.epub", audio = incoming_ / "a.mp3";
  writeEpub(ebook, "T", "");
  writeFile(audio, "sound");
  // Computed while both files are still in place; the steps below use it to block paths inside the
  // pair's folder before add gets there.
  const std::string id = idOf(ebook, audio);
  const std::string ebookBytes = readAll(ebook);  // a zip written again may hold another time
  // Nothing of a failed addition may come back at the next start, nor fill the disk.
  auto expectNothingFiled = [&](const AddResult& got, const char* step) {
    // A failed ASSERT returns from this lambda only; the test itself goes on to its next step.
    ASSERT_FALSE(got.ok()) << step;
    EXPECT_EQ(got.book, Book{}) << step;
    EXPECT_FALSE(lib_->get(id).has_value()) << step;
    EXPECT_TRUE(listTree(dir_ / "library").empty()) << step;
    // A leftover pair folder would surface at reopening, either in the list or among the
    // unrecorded ones, so both have to be empty.
    auto reopened = openLibrary(dir_ / "library");
    ASSERT_TRUE(reopened) << step;
    EXPECT_TRUE((*reopened)->list().empty()) << step;
    EXPECT_TRUE((*reopened)->unrecorded().empty()) << step;
  };

  {  // The pair folder cannot be made: a plain file has its name, and is not ours to delete.
    writeFile(lib_->pairDir(id), "in the way");
    const AddResult got = add(*lib_, ebook, audio, 1);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.status.error().text().find(pathToUtf8(lib_->pairDir(id))), std::string::npos)
        << got.status.error().text();
    EXPECT_EQ(got.book, Book{});
    EXPECT_TRUE(fs::exists(ebook) && fs::exists(audio));
    EXPECT_TRUE(fs::is_regular_file(lib_->pairDir(id)));
    // The obstacle stays after the failure, which is why this step does not use
    // expectNothingFiled. It is removed here so that the next step can create a folder of that
    // name.
    fs::remove(lib_->pairDir(id));
  }
  {  // The audio cannot be moved (a folder holds its place): the ebook moved in goes too.
    // The inner folder keeps "audio.mp3" from being empty. The pair folder exists before add runs,
    // yet it is expected to be gone afterwards, obstacle included.
    fs::create_directories(lib_->pairDir(id) / "audio.mp3" / "x");
    const AddResult got = add(*lib_, ebook, audio, 1);
#ifdef _WIN32
    const char* const kFolderReason = "Permission denied";  // the C runtime's words for it
#else
    const char* const kFolderReason = "Is a directory";
#endif
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().text(), "open " + pathToUtf8(lib_->pairDir(id) / "audio.mp3") + ": " + kFolderReason);
    expectNothingFiled(got, "audio");
    EXPECT_TRUE(fs::exists(audio));
    // The ebook had been moved in and went with the pair folder. Writing back the same bytes gives
    // the next step the same pair id, and with it the path it blocks.
    writeFile(ebook, ebookBytes);
  }
  {  // Only the save fails (a folder holds meta.json's place): the pair folder goes all the same.
    fs::create_directories(lib_->pairDir(id) / "meta.json" / "x");
    const AddResult got = add(*lib_, ebook, audio, 7);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.status.error().text().find("meta.json"), std::string::npos) << got.status.error().text();
    expectNothingFiled(got, "save");
  }
}

// A pair folder left without a record: rebuilt as add filed it when its two files give its
// pair id, refused with what it holds otherwise.
TEST_F(AddTest, RebuildRecordOfAFolderWithoutOne) {
  const fs::path ebook = incoming_ / "b.epub", audio = incoming_ / "a.m4b";
  writeEpub(ebook, "Rebuilt", "Ann Author");
  writeFile(audio, "sound");
  const std::string ebookBytes = readAll(ebook);
  // Filed once to get a genuine record to compare with; remove then clears the way for folders
  // built by hand under the same id.
  const AddResult filed = add(*lib_, ebook, audio, 42);
  ASSERT_TRUE(filed.ok()) << filed.status.error().text();
  const std::string id = filed.book.pairId;
  const fs::path dir = lib_->pairDir(id);
  ASSERT_TRUE(lib_->remove(id));

  // What lies in the pair folder, whether a record can be rebuilt from it, and the listing
  // expected. The listing is in name order, whatever order the files were written in.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("" for add's own)
    bool rebuilt;
    const char* contents;
  } cases[] = {
      {"both files", {{"book.epub", ""}, {"audio.m4b", ""}}, true, "audio.m4b, book.epub"},
      {"both and a half-written record",
       {{"book.epub", ""}, {"audio.m4b", ""}, {"meta.json.tmp", "{\"pai"}},
       true,
       "audio.m4b, book.epub, meta.json.tmp"},
      {"only the ebook", {{"book.epub", ""}}, false, "book.epub"},
      {"a partial audio copy", {{"book.epub", ""}, {"audio.m4b", "sou"}}, false, "audio.m4b, book.epub"},
      {"nothing", {}, false, "nothing"},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir);
    for (const auto& [name, bytes] : c.files) {
      // Bytes given in the case are written as they are. "sou" instead of "sound" changes the
      // audio digest, so the files no longer give the folder's id and no record is rebuilt.
      if (!bytes.empty()) {
        writeFile(dir / name, bytes);
      } else if (name == "book.epub") {
        writeFile(dir / name, ebookBytes);
      } else {
        writeFile(dir / name, "sound");
      }
    }
    const auto got = rebuildRecord(*lib_, id);
    // A folder that cannot be rebuilt is no error: the call succeeds, leaves book empty and still
    // says what the folder holds.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->contents, c.contents) << c.name;
    ASSERT_EQ(got->book.has_value(), c.rebuilt) << c.name;
    if (c.rebuilt) {
      // Apart from the duration, which the two files do not supply, the rebuilt record has to
      // equal the one add returned.
      Book expected = filed.book;
      expected.durationSec = 0;  // measured by the caller
      EXPECT_EQ(*got->book, expected) << c.name;
    }
    EXPECT_FALSE(lib_->get(id)) << c.name << ": nothing is saved";
    // The cases share one folder, so each must start without the files of the one before.
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tv
