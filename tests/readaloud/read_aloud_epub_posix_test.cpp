// The read-aloud EPUB of real pandoc books, checked by epubcheck and read back with libzip.
#include "readaloud/read_aloud_epub.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "platform/digest.h"
#include "readaloud/epub_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The name serves as the file's stem too, and a name ending in "2" marks an EPUB 2 book for the
// comparison of documents below, so a new EPUB 2 case must end that way.
struct BookCase {
  const char* name;
  std::string markdown;
  std::string pandoc;  // extra options
};

// Two parts of three chapters each. With chapter level 2, pandoc splits the book at the "##"
// headings too, which gives a spine of many short documents.
std::string multiPartMarkdown() {
  std::string md = "---\ntitle: Parts\nlang: en\n---\n\n";
  for (int part = 1; part <= 2; ++part) {
    md += "# Part " + std::to_string(part) + "\n\n";
    for (int ch = 1; ch <= 3; ++ch) {
      md += "## Chapter " + std::to_string(part) + "." + std::to_string(ch) +
            "\n\nIt begins. It *goes on* for a while. "
            "Then it ends.\n\n";
    }
  }
  return md;
}

// The cover is made first, because the options of two cases name its path. It is a single blue
// frame from FFmpeg.
std::vector<BookCase> bookCases(const fs::path& dir) {
  const fs::path cover = dir / "cover.png";
  const auto made = test::runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=blue:s=320x480 "
                                     "-frames:v 1 '" +
                                     cover.string() + "'");
  EXPECT_TRUE(made.ok) << made.text;
  return {
      {"epub3", test::sampleMarkdown(), "--to epub3"},
      {"epub2", test::sampleMarkdown(), "--to epub2"},
      {"cover", test::sampleMarkdown(), "--to epub3 --epub-cover-image='" + cover.string() + "'"},
      {"cover2", test::sampleMarkdown(), "--to epub2 --epub-cover-image='" + cover.string() + "'"},
      {"parts", multiPartMarkdown(), "--to epub3 --epub-chapter-level=2 --toc"},
  };
}

// The report's lines that are errors or warnings.
std::string complaints(const std::string& report) {
  // Comparing this with an empty string makes a failure show the offending lines first, ahead of
  // the full report.
  std::string out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("ERROR") || line.starts_with("WARNING") || line.starts_with("FATAL")) out += line + "\n";
  }
  return out;
}

struct Entry {
  std::string name;
  zip_uint16_t method = 0;
  zip_uint64_t size = 0;
};

// Lists the archive through libzip itself, in the order the entries are stored, which the check on
// the first entry relies on. An archive that can't be opened gives an empty list.
std::vector<Entry> entries(const fs::path& epub) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* z = zip_open(epub.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The name in st belongs to the open archive, so it is copied into a string before zip_discard
    // frees it.
    out.push_back({st.name, st.comp_method, st.size});
  }
  zip_discard(z);
  return out;
}

class ReadAloudEpub : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path audio_ = dir_.path() / "audio.mp3";
  double seconds_ = 12;
  // Done in SetUp and not in an initialiser, so that a failed ASSERT in makeTone keeps the test
  // body from running.
  void SetUp() override { test::makeTone(audio_, seconds_); }
};

TEST_F(ReadAloudEpub, PandocBooksValidateWithTheirOverlays) {
  for (const BookCase& c : bookCases(dir_.path())) {
    SCOPED_TRACE(c.name);
    const fs::path ebook = test::pandocEpub(dir_.path(), c.name, c.markdown, c.pandoc);
    // Taken before the export, to show afterwards that the source book was only read.
    const auto before = fileSha(ebook);
    ASSERT_TRUE(before);
    const auto docs = test::handMadeOverlay(ebook, 0.4, seconds_);
    // With no documents the comparison at the end of the loop would pass without comparing a
    // thing.
    ASSERT_FALSE(docs.empty());
    const fs::path out = dir_.path() / (std::string(c.name) + "-readaloud.epub");
    // Starts below zero so that a first report of 0 isn't taken for a step back. Equal reports in
    // a row are fine.
    double last = -1;
    bool backwards = false;
    const Status made = writeReadAloudEpub(ebook, docs, {audio_, "audio/mpeg", seconds_}, out, {}, [&](double f) {
      backwards = backwards || f < last;
      last = f;
    });
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_FALSE(backwards);
    EXPECT_FALSE(fs::exists(fs::path(out.string() + ".tmp")));

    const auto check = test::epubcheck(out);
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_EQ(complaints(check.text), "") << check.text;

    const auto after = fileSha(ebook);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sha, before->sha) << "the ebook itself changed";

    // The container's rules, and the audio stored as it is.
    const auto list = entries(out);
    ASSERT_FALSE(list.empty());
    // The EPUB container format wants this entry first and uncompressed, so that a program can
    // tell the type from the file's first bytes.
    EXPECT_EQ(list.front().name, "mimetype");
    EXPECT_EQ(list.front().method, ZIP_CM_STORE);
    const auto audio =
        std::find_if(list.begin(), list.end(), [](const Entry& e) { return e.name.ends_with("audio.mp3"); });
    ASSERT_NE(audio, list.end());
    EXPECT_EQ(audio->method, ZIP_CM_STORE);
    // The entry's uncompressed size, so the audio went in whole.
    EXPECT_EQ(audio->size, fs::file_size(audio_));

    // Each read document is the overlaid one with only the style's link added.
    for (const OverlaidDocument& doc : docs) {
      std::string written = test::entryText(out, doc.path);
      // The pattern takes the line break after the link as well, so what is left must match the
      // overlaid document byte for byte.
      written = std::regex_replace(
          written, std::regex("<link rel=\"stylesheet\" type=\"text/css\" href=\"[^\"]*readaloud.css\"/>\n"), "");
      std::string expected = doc.xhtml;
      // EPUB 2 documents are also turned into HTML on the way, so the same two edits are made to
      // the expected text: the short doctype, and no Content-Style-Type meta or white space after
      // it.
      if (std::string(c.name).ends_with("2")) {
        expected = std::regex_replace(expected, std::regex("<!DOCTYPE[^>]*>"), "<!DOCTYPE html>");
        expected = std::regex_replace(expected, std::regex("<meta http-equiv=\"Content-Style-Type\"[^>]*>\\s*"), "");
      }
      EXPECT_EQ(written, expected) << doc.path;
    }
  }
}

// Our entries never clash with the ebook's, compared as the container and Windows do: without
// regard to case, and a name never both a file and a folder.
TEST_F(ReadAloudEpub, NewEntriesKeepClearOfTheEbooksNamesInAnyCase) {
  // In turn: the folder in other case with the same audio name in it, a file where the folder
  // would go, and the folder in capitals along with a file named like a numbered second choice.
  const std::vector<std::vector<std::string>> extras = {
      {"EPUB/ReadAloud/audio.mp3"},
      {"EPUB/readaloud"},
      {"EPUB/READALOUD/x.css", "EPUB/readaloud-2"},
  };
  for (const auto& extra : extras) {
    SCOPED_TRACE(extra.front());
    // pandoc writes the same path anew each round, so the entries added in one round don't reach
    // the next.
    const fs::path ebook = test::pandocEpub(dir_.path(), "clash", test::sampleMarkdown(), "--to epub3");
    int err = 0;
    zip_t* z = zip_open(ebook.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    for (const std::string& name : extra) {
      // The last argument tells libzip not to free the buffer, which is a literal. The bytes are
      // read when the archive is closed, so they must still exist then.
      zip_source_t* src = zip_source_buffer(z, "x", 1, 0);
      ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
    const auto docs = test::handMadeOverlay(ebook, 0.4, seconds_);
    const fs::path out = dir_.path() / "clash-readaloud.epub";
    const Status made = writeReadAloudEpub(ebook, docs, {audio_, "audio/mpeg", seconds_}, out, {}, {});
    ASSERT_TRUE(made) << made.error().text();
    std::set<std::string> files, folders;
    for (const Entry& e : entries(out)) {
      std::string name = e.name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      // insert reports false when the lower-case name is there already, which means that two
      // entries differ at most in case.
      EXPECT_TRUE(files.insert(name).second) << e.name;
      // Collects each folder above the entry: "epub/readaloud/audio.mp3" gives "epub" and
      // "epub/readaloud".
      for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        folders.insert(name.substr(0, slash));
      }
    }
    for (const std::string& name : files) EXPECT_FALSE(folders.contains(name)) << name << " is a file and a folder";
  }
}

TEST_F(ReadAloudEpub, AStopLeavesNothingAndKeepsAnEarlierFile) {
  const fs::path ebook = test::pandocEpub(dir_.path(), "b", test::sampleMarkdown(), "--to epub3");
  const auto docs = test::handMadeOverlay(ebook, 0.4, seconds_);
  const fs::path out = dir_.path() / "readaloud.epub";
  test::writeFile(out, "the earlier one");
  std::stop_source stop;
  // The stop is asked for before the writing starts, so the result doesn't depend on timing.
  stop.request_stop();
  const Status made = writeReadAloudEpub(ebook, docs, {audio_, "audio/mpeg", seconds_}, out, stop.get_token(), {});
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().isCancelled());
  // The earlier file must keep its content, so an output may be replaced only by a finished one.
  EXPECT_EQ(test::readAll(out), "the earlier one");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  // The dot at the end of the prefix matters: it catches "readaloud.epub.tmp" and the like but
  // lets the earlier file itself pass.
  for (const std::string& name : left) EXPECT_FALSE(name.starts_with("readaloud.epub.")) << name;
}

}  // namespace
}  // namespace tv
