/*
 * Pins the rules that turn an upload into files on disk and a title on the board. Batch ids are
 * checked, uploaded names are cut to one element, and entryIn joins a name to its folder or
 * refuses it. Once a batch lies in its folder, classifyBatch picks out the ebook and the audio by
 * file name. Only that classification test writes to disk, in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include "app/intake.h"
#include "base/paths.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// Stricter than the rule for file names: a dot is refused even inside an id, as in "a.b", while
// '-' and '_' pass.
TEST(Intake, BatchIds) {
  for (const char* ok : {"a1", "Zb9x", "batch-one", "x_y"}) EXPECT_TRUE(validBatchId(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a.b", "a/b", "a\\b", "/"}) EXPECT_FALSE(validBatchId(bad)) << bad;
}

// Both slashes separate on every platform, and trailing ones are dropped before the last element
// is taken. An element of "." or ".." gives an empty name instead of falling back on the one
// before it, so "a/.." gives "" and not "a".
TEST(Intake, UploadNamesAreReducedToOneSafeElement) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Story.epub", "Story.epub"},
      {"C:\\Users\\me\\Part 1.mp3", "Part 1.mp3"},
      {"/home/me/Part 2.mp3", "Part 2.mp3"},
      {"folder/sub\\mixed.m4b", "mixed.m4b"},
      {"trailing/", "trailing"},
      {"trailing\\\\", "trailing"},
      {"C:name.mp3", "name.mp3"},
      {"Zoë – Ä.mp3", "Zoë – Ä.mp3"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../..", ""},
      {"a/..", ""},
      {"C:", ""},
      {"///", ""},
      {"..\\..\\evil.mp3", "evil.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(uploadName(c.in), c.want) << '"' << c.in << '"';
}

// Every name that reaches the file system (a batch id, an uploaded file's name) passes
// entryIn, which refuses alike on every platform what would be cut short, reserved or altered
// on one of them. An uploaded name keeps such characters through its reduction to one element,
// so that entryIn sees them.
TEST(Intake, NamesThatReachTheFileSystem) {
  using namespace std::string_literals;
  // The name is a std::string because some rows hold a NUL byte, where a C string would end early
  // and hide the rest.
  struct Case {
    const char* row;
    std::string name;
    bool ok;
  } cases[] = {
      {"plain", "Story.epub", true},
      {"blank inside", "Part 1.mp3", true},
      {"non-ASCII", "Zoë – Ä.mp3", true},
      {"dots inside", "x..y", true},
      {"batch id", "k3x9q1lz0a8", true},
      {"longer than a device name", "CONSOLE.mp3", true},
      {"device name with two digits", "COM10.mp3", true},
      {"device prefix alone", "LPT.mp3", true},
      {"device name inside", "con-rod.mp3", true},
      {"NULL is not NUL", "NULL", true},
      {"200 bytes", std::string(200, 'a'), true},
      {"200 bytes with a two-byte letter", std::string(198, 'a') + "ä", true},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"three dots", "...", false},
      {"NUL", "\0"s, false},
      {"NUL inside", "z\0.epub"s, false},
      {"U+0001",
       "a\x01"
       "b",
       false},
      {"tab", "tab\there", false},
      {"line feed", "line\nfeed.mp3", false},
      {"U+001F", "a\x1f", false},
      {"DEL", "del\x7f.mp3", false},
      {"CON", "CON", false},
      {"con", "con", false},
      {"Con with extension", "Con.mp3", false},
      {"NUL with two extensions", "NUL.tar.gz", false},
      {"AUX with a blank before the dot", "aux .mp3", false},
      {"PRN", "prn.epub", false},
      {"COM1", "COM1", false},
      {"com9 with extension", "com9.mp3", false},
      {"COM0", "COM0.txt", false},
      {"LPT1", "LPT1", false},
      {"lpt5 with extension", "lpt5.m4b", false},
      {"COM superscript one", "COM\u00b9", false},
      {"LPT superscript three", "lpt\u00b3.mp3", false},
      {"trailing dot", "name.", false},
      {"trailing blank", "name.mp3 ", false},
      {"alternate data stream", "stream.mp3:hidden", false},
      {"colon", "a:b", false},
      {"less than", "a<b", false},
      {"greater than", "a>b", false},
      {"double quote", "a\"b", false},
      {"bar", "a|b", false},
      {"question mark", "a?b.mp3", false},
      {"star", "*.mp3", false},
      {"201 bytes", std::string(201, 'a'), false},
      {"201 bytes in 200 letters", std::string(199, 'a') + "ä", false},
      {"slash", "a/b", false},
      {"backslash", "a\\b", false},
  };
  const std::filesystem::path dir = "/data/incoming";
  for (const auto& c : cases) {
    EXPECT_EQ(entryIn(dir, c.name).has_value(), c.ok) << c.row;
    if (c.ok) {
      // An accepted name must come through unaltered, not merely be accepted in some cleaned form.
      EXPECT_EQ(entryIn(dir, c.name), dir / pathFromUtf8(c.name)) << c.row;
    }
    // These rows would change meaning once uploaded: "a/b" is cut to "b", and an empty name leaves
    // "C:\Users\me\", which reduces to "me". Both results are acceptable names although the rows
    // expect a refusal.
    if (!c.name.empty() && c.name.find_first_of("/\\") == std::string::npos) {
      // A drive prefix is dropped only at the very start. "a:b" behind a folder must keep its
      // colon, or it would shrink to "b" and be accepted.
      EXPECT_EQ(entryIn(dir, uploadName("C:\\Users\\me\\" + c.name)).has_value(), c.ok) << c.row << ", uploaded";
    }
  }
}

TEST(Intake, BatchFolderClassification) {
  test::TempDir tmp;
  for (const char* name : {"b.EPUB", "a.epub", "cover.jpg", "Part 2.MP3", "Part 10.ogg", "notes", "x.m4b.txt"}) {
    // Every file holds the same "x", so names alone decide, whatever the case of the extension.
    test::writeFile(tmp / name, "x");
  }
  auto files = classifyBatch(tmp.path());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->ebook, tmp / "b.EPUB") << "the ebook whose name sorts last";
  // Only the last extension counts, so "x.m4b.txt" is left out along with the picture and "notes".
  ASSERT_EQ(files->audio.size(), 2u);
  // Names sort as text, not by number: '1' comes before '2', so part 10 precedes part 2.
  EXPECT_EQ(files->audio[0], tmp / "Part 10.ogg");
  EXPECT_EQ(files->audio[1], tmp / "Part 2.MP3");
  // A folder that doesn't exist is a failure, not an empty batch.
  EXPECT_FALSE(classifyBatch(tmp / "never-uploaded"));
}

TEST(Intake, SentencesAndTitles) {
  EXPECT_EQ(sentence("that isn't an EPUB ebook"), "That isn't an EPUB ebook.");
  EXPECT_EQ(sentence("this ebook is DRM-protected, so Tavrune can't read it"),
            "This ebook is DRM-protected, so Tavrune can't read it.");
  // The ebook's own title wins; without one, the file name stands in, less its last extension
  // only.
  EXPECT_EQ(boardTitle("Moby-Dick", "/x/Story.epub"), "Moby-Dick");
  EXPECT_EQ(boardTitle("", "/x/Story.Final.EPUB"), "Story.Final");
  EXPECT_EQ(boardTitle("", "/x/Story"), "Story");
}

}  // namespace
}  // namespace tv
