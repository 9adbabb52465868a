/*
 * Checks two helpers for file names against tables: one decides whether a name is fit for disk,
 * the other cuts out the extension. Each row holds a name and the answer expected, and one loop
 * per table compares them without stopping at a mismatch, so a single run shows every row that
 * went wrong. The names are only judged as text; no file is created.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/file_name.h"

namespace tv {
namespace {

// The one rule for names that reach the file system: what Linux takes, Windows takes too.
TEST(FileName, PortableNames) {
  using namespace std::string_literals;
  struct Case {
    const char* row;
    // A std::string and not a C string, because some rows hold a NUL byte: "\0"s has length 1,
    // where a C string would end at once and merely repeat the "empty" row.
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
  // The limit counts bytes, not letters: 198 + 2 for "ä" makes 200 and passes, 199 + 2 makes 201
  // and fails. Device names are refused in either letter case and with extensions after them.
  for (const auto& c : cases) EXPECT_EQ(portableFileName(c.name), c.ok) << c.row;
}

TEST(FileName, Extensions) {
  struct Case {
    // The extension starts at the last dot and includes it, so "a.tar.gz" gives ".gz" and "name."
    // gives ".". A leading dot counts too, unlike in std::filesystem, where ".hidden" has no
    // extension.
    std::string_view name, want;
  } cases[] = {
      {"book.epub", ".epub"}, {"a.tar.gz", ".gz"}, {"name.", "."}, {".hidden", ".hidden"}, {"none", ""}, {"", ""},
      {"x..y", ".y"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.name), c.want) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tv
