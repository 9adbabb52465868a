// The overlay of real ebooks (pandoc's EPUB 3 and EPUB 2) timed from made-up transcripts: one
// that reads the ebook's own text with known times, the same with every tenth word misheard, and
// one of another book. Every document handed on is the original but for the spans, well-formed,
// and its clips run forward within the audio.
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library/strict_xml.h"
#include "library/zip_archive.h"
#include "library/zip_fixture.h"
#include "overlay/marks.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr double kWordSeconds = 0.5;  // word N is heard from N * 0.5 s for 0.4 s

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

bool wellFormed(std::string_view xhtml) {
  struct Check : StrictXml {
    using StrictXml::StrictXml;
    void onStart(int, std::string_view, const Attrs&) override {}
    void onEnd(int) override {}
    void onText(int, std::string_view) override {}
  };
  return Check(xhtml, XmlEntities::kXhtml).run();
}

// Chapters of sentences whose words are "w1", "w2", ... in reading order (a sentence's first word
// capitalised), with emphasis and links across sentences, entities, quotes and a list.
std::string numberedBook(int chapters, int& words) {
  // A template per chapter: "W" is a capitalised word, "w" a word, the rest is copied.
  std::string chapter = "# W w\n\n";
  for (int p = 0; p < 4; ++p) {
    chapter += "W w *w w. W* w w. [W w. W](#x) w & w. \"W w!\" W **w _w_ w**? W w w w w w w.\n\n";
  }
  chapter += "- W w.\n- W.\n\n";
  std::string md;
  int n = 0;
  for (int c = 0; c < chapters; ++c) {
    for (char ch : chapter) {
      md += ch;
      if (ch == 'W' || ch == 'w') md += std::to_string(++n);
    }
  }
  words = n;
  return md;
}

std::vector<TimedWord> readAloud(int words) {
  std::vector<TimedWord> heard;
  for (int i = 1; i <= words; ++i) heard.push_back({"w" + std::to_string(i), i * kWordSeconds, i * kWordSeconds + 0.4});
  return heard;
}

std::vector<std::string> licenceWords(const std::string& name, std::size_t count) {
  std::ifstream in("/usr/share/common-licenses/" + name);
  std::vector<std::string> out;
  for (std::string t; out.size() < count && in >> t;) {
    if (t.find_first_of("<>[]*_`#\\\"&|~^") == std::string::npos) out.push_back(t);
  }
  return out;
}

// Checks that the first clip of each sentence starts within tolerance of its first word's time;
// returns the number of sentences.
std::size_t expectSentenceStarts(const std::vector<OverlaidDocument>& docs, double tolerance) {
  std::size_t sentences = 0;
  for (const OverlaidDocument& d : docs) {
    std::set<std::string> ids;
    for (const auto& c : d.clips) ids.insert(c.spanId);
    std::map<std::string, std::string> text;
    for (const auto& s : test::takeSpans(d.xhtml, ids).second) text[s.id] = s.text;
    for (const SpanClip& c : d.clips) {
      static const std::regex first("^\\W*w(\\d+)", std::regex::icase);
      std::smatch m;
      EXPECT_TRUE(std::regex_search(text[c.spanId], m, first)) << c.spanId << ": " << text[c.spanId];
      if (m.empty() || c.spanId.find('-') != std::string::npos) continue;  // a later piece of its sentence
      ++sentences;
      EXPECT_NEAR(c.clipBegin, std::stoi(m[1].str()) * kWordSeconds, tolerance) << c.spanId << ": " << text[c.spanId];
    }
  }
  return sentences;
}

class Overlay : public ::testing::Test {
 protected:
  // With a cover, pandoc puts a cover document (an image, no text) first in the spine.
  fs::path epub(const std::string& md, const std::string& to, bool cover = false) {
    test::writeFile(dir / "book.md", md);
    const fs::path out = dir / ("book-" + to + ".epub");
    std::string options;
    if (cover) {
      run("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x96 -frames:v 1 '" + (dir / "cover.png").string() + "'");
      options = " --epub-cover-image='" + (dir / "cover.png").string() + "'";
    }
    run("pandoc '" + (dir / "book.md").string() + "' --to " + to + " -o '" + out.string() + "' --metadata title=Book" +
        options);
    return out;
  }

  // The documents overlayDocuments hands on, each checked against the archive's original:
  // the same but for the spans, well-formed, clips of spans it holds, in order, within the audio.
  std::vector<OverlaidDocument> overlay(const fs::path& ebook, const std::vector<TimedWord>& heard, double audio) {
    std::vector<OverlaidDocument> docs;
    const auto st = overlayDocuments(ebook, heard, audio, std::stop_token(), [&](OverlaidDocument d) {
      docs.push_back(std::move(d));
      return Status();
    });
    EXPECT_TRUE(st) << st.error().text();
    const auto zip = ZipArchive::open(ebook);
    EXPECT_TRUE(zip);
    double floor = 0;
    for (const OverlaidDocument& d : docs) {
      SCOPED_TRACE(d.path);
      EXPECT_FALSE(d.clips.empty());
      std::set<std::string> ids;
      for (const SpanClip& c : d.clips) {
        EXPECT_TRUE(ids.insert(c.spanId).second) << c.spanId;
        EXPECT_GE(c.clipBegin, floor) << c.spanId;
        EXPECT_GT(c.clipEnd, c.clipBegin) << c.spanId;
        EXPECT_LE(c.clipEnd, audio) << c.spanId;
        floor = c.clipBegin;
      }
      EXPECT_TRUE(wellFormed(d.xhtml));
      // Every span id of the document, timed or not, is taken out.
      std::set<std::string> all;
      static const std::regex id("span id=\"(tvs[^\"]*)\"");
      for (std::sregex_iterator i(d.xhtml.begin(), d.xhtml.end(), id), end; i != end; ++i) all.insert((*i)[1].str());
      for (const auto& i : ids) EXPECT_TRUE(all.contains(i)) << i;
      EXPECT_EQ(test::takeSpans(d.xhtml, all).first, zip->readPrefix(d.path, 1 << 24));
    }
    return docs;
  }

  TempDir dir;
};

// Of each sentence of the book, the first clip starts at its first word's time.
TEST_F(Overlay, ClipsStartAtTheirFirstWord) {
  for (const char* to : {"epub3", "epub2"}) {
    SCOPED_TRACE(to);
    int words = 0;
    const fs::path ebook = epub(numberedBook(3, words), to, true);
    const double audio = words * kWordSeconds + 1;
    const auto docs = overlay(ebook, readAloud(words), audio);
    ASSERT_EQ(docs.size(), 3u);  // the chapters, not the cover or the title page
    const std::size_t sentences = expectSentenceStarts(docs, 0.05);
    // A heading, 7 sentences in each of 4 paragraphs, 2 list items: each chapter's sentences.
    EXPECT_EQ(sentences, 3u * (1 + 4 * 7 + 2));
  }
}

TEST_F(Overlay, EveryTenthWordWrongKeepsClipsInOrder) {
  int words = 0;
  const fs::path ebook = epub(numberedBook(4, words), "epub3");
  auto heard = readAloud(words);
  for (std::size_t i = 9; i < heard.size(); i += 10) heard[i].text = "misheard";
  const auto docs = overlay(ebook, heard, words * kWordSeconds + 1);
  EXPECT_EQ(docs.size(), 4u);
  // A sentence whose first word was misheard begins as the word before it ends (0.1 s early).
  // The book's last sentence is its one word, w420, misheard: with nothing heard after it, it is
  // left out.
  EXPECT_EQ(expectSentenceStarts(docs, 0.1 + 1e-9), 4u * (1 + 4 * 7 + 2) - 1);
}

// A transcript of another book: what little lines up by chance is still well-formed and in
// order, and nothing runs past the audio.
TEST_F(Overlay, TranscriptOfAnotherBook) {
  std::string md;
  const auto book = licenceWords("GPL-3", 4000);
  for (std::size_t i = 0; i < book.size(); ++i) md += book[i] + (i % 300 == 299 ? "\n\n# Part\n\n" : " ");
  const fs::path ebook = epub(md, "epub3");
  std::vector<TimedWord> heard;
  const auto other = licenceWords("Apache-2.0", 1500);
  for (std::size_t i = 0; i < other.size(); ++i)
    heard.push_back({other[i], static_cast<double>(i) * 0.3, static_cast<double>(i) * 0.3 + 0.2});
  (void)overlay(ebook, heard, 200);  // the audio ends before the transcript does
}

// A spine that names a document outside the archive, a broken one and one twice: only the
// good document is handed on, once.
TEST_F(Overlay, PassesOverDocumentsOutsideTheArchiveBrokenOrRepeated) {
  const auto page = [](const std::string& words) {
    return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>" +
           words + "</p></body></html>";
  };
  const fs::path ebook = dir / "made.epub";
  test::writeZip(
      ebook,
      {
          {"mimetype", "application/epub+zip", true},
          {"META-INF/container.xml",
           "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>"},
          {"OEBPS/content.opf",
           "<package><manifest><item id=\"a\" href=\"a.xhtml\"/><item id=\"out\" href=\"../../out.xhtml\"/>"
           "<item id=\"broken\" href=\"broken.xhtml\"/></manifest>"
           "<spine><itemref idref=\"out\"/><itemref idref=\"a\"/><itemref idref=\"broken\"/><itemref idref=\"a\"/></spine></package>"},
          {"../out.xhtml", page("W1 w2 w3. W4 w5 w6.")},
          {"OEBPS/a.xhtml", page("W7 w8 w9. W10 w11 w12.")},
          {"OEBPS/broken.xhtml", page("W13 w14 w15. W16 w17 w18.").substr(0, 120)},
      });
  std::vector<std::string> paths;
  const auto st = overlayDocuments(ebook, readAloud(18), 20, std::stop_token(), [&](OverlaidDocument d) {
    paths.push_back(d.path);
    return Status();
  });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(paths, std::vector<std::string>{"OEBPS/a.xhtml"});
}

TEST_F(Overlay, StopsOnRequestAndOnTheCallersError) {
  int words = 0;
  const fs::path ebook = epub(numberedBook(3, words), "epub3");
  std::stop_source stop;
  stop.request_stop();
  int calls = 0;
  auto st = overlayDocuments(ebook, readAloud(words), 100, stop.get_token(), [&](OverlaidDocument) {
    ++calls;
    return Status();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  EXPECT_EQ(calls, 0);

  st = overlayDocuments(ebook, readAloud(words), 100, std::stop_token(), [&](OverlaidDocument) -> Status {
    ++calls;
    return fail("disk full");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(Overlay, NoTranscriptOrNoEbookGivesNoDocuments) {
  int words = 0;
  const fs::path ebook = epub(numberedBook(1, words), "epub3");
  test::writeFile(dir / "not.epub", "not a zip");
  for (const auto& [file, heard] :
       {std::pair{ebook, std::vector<TimedWord>{}}, std::pair{dir / "not.epub", readAloud(words)},
        std::pair{dir / "missing.epub", readAloud(words)}}) {
    int calls = 0;
    const auto st = overlayDocuments(file, heard, 100, std::stop_token(), [&](OverlaidDocument) {
      ++calls;
      return Status();
    });
    EXPECT_TRUE(st) << st.error().text();
    EXPECT_EQ(calls, 0) << file;
  }
}

}  // namespace
}  // namespace tv
