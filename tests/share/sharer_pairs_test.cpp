// The pairs document, the offered file names and the content types.
#include <gtest/gtest.h>

#include "share/pairs_document.h"
#include "share_fixture.h"

namespace tv {
namespace {

using test::BookFiles;

// Checks what a phone is told about the books offered to it: the content type read from a file
// name, the names built from a book's title, and the JSON listing at /t/<code>/pairs. The first
// two are plain functions run over tables of inputs. The listing tests start the server, file
// books in the library, make an offer and compare the HTTP answers. A Book held by a test is its
// own copy, so a change to it has to go through lib_->save before a request can show it.
TEST(ContentType, ByExtensionRegardlessOfCase) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"audio.aif", "audio/aiff"},
      {"audio.AIFF", "audio/aiff"},
      {"audio.mp3", "audio/mpeg"},
      {"audio.mp4", "audio/mp4"},
      {"audio.m4a", "audio/mp4"},
      {"audio.m4b", "audio/mp4"},
      {"audio.aac", "audio/mp4"},
      {"audio.wav", "audio/wav"},
      {"audio.flac", "audio/flac"},
      {"book.epub", "application/epub+zip"},
      {"book.EPUB", "application/epub+zip"},
      {"mp3", "audio/mpeg"},  // no dot: the whole name is the extension
      {"audio", "application/octet-stream"},
      {"audio.ogg", "application/octet-stream"},
      {"a.mp3.txt", "application/octet-stream"},  // the last dot counts
      {"a.txt.mp3", "audio/mpeg"},
      {"audio.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentType(c.name), c.want) << c.name;
}

// The title is cleaned, cut to 80 bytes and trimmed, and the stored extension goes on after that,
// outside the limit. In the row with the tail, 79 letters, two blanks and "tail" make 85 bytes;
// the cut leaves 79 letters and one blank, and trimming drops the blank. Trimming before the cut
// alone would leave it in front of ".epub".
TEST(OfferedNames, TitleAndStoredExtension) {
  // 100 letters come out as 80, so the book name is 85 bytes with ".epub". The audio name "y" has
  // no dot and adds no extension, unlike contentType, which takes a name without a dot as the
  // extension itself.
  const std::string letters100(100, 'x');
  struct Case {
    const char* row;
    std::string title, bookName, audioName, wantBook, wantAudio;
  } cases[] = {
      {"refused characters", "A/B: C?", "x.epub", "y.m4b", "A-B- C-.epub", "A-B- C-.m4b"},
      {"all refused kinds", "a\\b*c\"d<e>f|g\th\x1f", "x.epub", "y.mp3", "a-b-c-d-e-f-g-h-.epub",
       "a-b-c-d-e-f-g-h-.mp3"},
      {"only blanks", "   ", "x.epub", "y.mp3", "book.epub", "book.mp3"},
      {"empty", "", "x.epub", "y.mp3", "book.epub", "book.mp3"},
      {"Unicode blanks trimmed", "\u3000 Title\u00a0", "x.epub", "y.mp3", "Title.epub", "Title.mp3"},
      {"100 letters", letters100, "x.epub", "y", std::string(80, 'x') + ".epub", std::string(80, 'x')},
      {"blanks after the cut trimmed", std::string(79, 'x') + "  tail", "x.epub", "y.mp3",
       std::string(79, 'x') + ".epub", std::string(79, 'x') + ".mp3"},
      {"stored extension kept as is", "T", "x.EPUB", "y.tar.M4B", "T.EPUB", "T.M4B"},
      {"non-ASCII kept", "Zoë – 日本", "x.epub", "y.mp3", "Zoë – 日本.epub", "Zoë – 日本.mp3"},
      // The cut falls inside "é" (two bytes at 80 and 81): its first byte stays, alone.
      {"cut inside a character", std::string(79, 'a') + "é", "x.epub", "y.mp3", std::string(79, 'a') + "\xC3.epub",
       std::string(79, 'a') + "\xC3.mp3"},
  };
  for (const auto& c : cases) {
    Book b;
    b.title = c.title;
    b.bookName = c.bookName;
    b.audioName = c.audioName;
    // The book was never filed in a library, so the names have to come from these three fields
    // alone, with no file on disk to look at.
    const PairDto p = makePairDto(b);
    EXPECT_EQ(p.book.name, c.wantBook) << c.row;
    EXPECT_EQ(p.audio.name, c.wantAudio) << c.row;
  }
}

using PairsDocument = test::ShareFixture;

// Compares the whole body, so key order, escaping, number format, left-out keys and the final
// newline are all fixed here. A change to any of them fails this test.
TEST_F(PairsDocument, ByteForByte) {
  start();
  // The sizes expected below come from these contents: "ebook A" and "audio A" are 7 bytes each,
  // "[1]" is 3.
  Book a = addBook("<Tom & Jerry> \"Live\"", {"ebook A", "audio A", "[1]"}, "book.epub", "audio.m4b");
  a.author = "A. & B. Writer";
  a.durationSec = 3600.25;
  // The fraction .654321 is dropped, not rounded: 09:08:07 at +02:00 becomes 07:08:07Z, where
  // rounding would give 07:08:08Z.
  a.syncedAt = *parseRfc3339("2024-03-05T09:08:07.654321+02:00");  // written in UTC, whole seconds
  a.matchRate = 0.971;  // in the word map between "format" and "source"; cut has none
  // The control page's details of a book are not the phone's business.
  a.addedAt = *parseRfc3339("2024-03-01T10:00:00+02:00");
  a.uploadedNames = {"Tom and Jerry.epub", "tom-part1.mp3"};
  ASSERT_TRUE(lib_->save(a));
  Book cut = addBook(std::string(79, 'a') + "é", {"ebook C", "audio C", "[2]"}, "book.epub", "audio.mp3");
  cut.syncedAt = Time{};  // a synced book without a sync time
  // A whole number of seconds is written without a decimal point, 1200, while the other book keeps
  // its fraction, 3600.25.
  cut.durationSec = 1200;
  ASSERT_TRUE(lib_->save(cut));
  const Book unsynced = addBook("Not yet", {"ebook U", "audio U", ""});
  const Book removed = addBook("Gone", {"ebook R", "audio R", "[3]"});
  // Six ids go in and three entries come out: a, cut and a again, in the order of the offer and
  // with the repeat kept. The unsynced book, the id of no book and the removed book are left out
  // without an error.
  const std::string code =
      offer({unsynced.pairId, a.pairId, "0123456789abcdef0123456789abcdef", removed.pairId, cut.pairId, a.pairId});
  // Removed only after the offer was made, so the listing has to look at the library again when it
  // is requested.
  ASSERT_TRUE(lib_->remove(removed.pairId));

  const std::string wantA = R"({"pairId":")" + a.pairId +
                            R"(","title":"\u003cTom \u0026 Jerry\u003e \"Live\"","author":"A. \u0026 B. Writer",)"
                            R"("durationSec":3600.25,"syncedAt":"2024-03-05T07:08:07Z",)"
                            R"("book":{"name":"-Tom \u0026 Jerry- -Live-.epub","bytes":7,"sha256":")" +
                            a.bookSha +
                            R"(","type":"application/epub+zip"},)"
                            R"("audio":{"name":"-Tom \u0026 Jerry- -Live-.m4b","bytes":7,"sha256":")" +
                            a.audioSha +
                            R"(","type":"audio/mp4"},)"
                            R"("transcript":{"bytes":3,"sha256":")" +
                            a.wordsSha + R"(","format":"words1","matchRate":0.971,"source":"pc"}})";
  const std::string base = std::string(79, 'a');
  const std::string wantCut = R"({"pairId":")" + cut.pairId + R"(","title":")" + base + "é" +
                              R"(","durationSec":1200,)"
                              R"("book":{"name":")" +
                              base + R"(\ufffd.epub","bytes":7,"sha256":")" + cut.bookSha +
                              R"(","type":"application/epub+zip"},)"
                              R"("audio":{"name":")" +
                              base + R"(\ufffd.mp3","bytes":7,"sha256":")" + cut.audioSha +
                              R"(","type":"audio/mpeg"},)"
                              R"("transcript":{"bytes":3,"sha256":")" +
                              cut.wordsSha + R"(","format":"words1","source":"pc"}})";
  const std::string want =
      R"({"computer":"Test PC","version":1,"pairs":[)" + wantA + "," + wantCut + "," + wantA + "]}\n";

  const auto got = get("/t/" + code + "/pairs");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.body, want);

  // HEAD must announce the length of the body that GET sends, yet send none of it.
  const auto head = get("/t/" + code + "/pairs", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "application/json");
  EXPECT_EQ(head.header("content-length"), std::to_string(want.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(PairsDocument, EmptyUntilSyncedThenListed) {
  start();
  // The empty third string leaves the book without words, which is what keeps it out of the
  // listing and its files from being served.
  Book b = addBook("Later", {"e", "a", ""});
  const std::string code = offer({b.pairId, "ffffffffffffffffffffffffffffffff"});
  EXPECT_EQ(get("/t/" + code + "/pairs").body, R"({"computer":"Test PC","version":1,"pairs":[]})"
                                               "\n");
  EXPECT_EQ(get("/t/" + code + "/file/" + b.bookSha).status, 404);

  // The sync finishes after the offer was made: the same code now shows the book.
  test::writeFile(lib_->wordsPath(b), "[]");
  // The digest and size describe the two bytes just written to the words file. The file is written
  // before the record is saved, so the book is not listed ahead of its words.
  b.wordsSha = sha256Hex("[]");
  b.wordsBytes = 2;
  ASSERT_TRUE(lib_->save(b));
  const auto got = get("/t/" + code + "/pairs");
  EXPECT_NE(got.body.find(R"("pairs":[{"pairId":")" + b.pairId + "\""), std::string::npos) << got.body;
  EXPECT_EQ(got.body.find("syncedAt"), std::string::npos) << "no sync time, no key";
  EXPECT_EQ(got.body.find("author"), std::string::npos) << "no author, no key";
  EXPECT_EQ(get("/t/" + code + "/file/" + b.bookSha).status, 200);
}

}  // namespace
}  // namespace tv
