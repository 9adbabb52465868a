// The match rate of real ebooks: pandoc EPUBs as people have them, with the XHTML entities,
// invisible marks and chapter orders that real editions carry, rated against what was heard.
#include "match/match_rate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "transcribe/words.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> licenceWords(const std::string& name, std::size_t count) {
  std::ifstream in("/usr/share/common-licenses/" + name);
  std::vector<std::string> out;
  for (std::string t; out.size() < count && in >> t;) {
    // Markdown would read these as markup.
    if (t.find_first_of("<>[]*_`#\\\"&|~^") == std::string::npos &&
        t.find_first_not_of("0123456789.)") != std::string::npos) {
      out.push_back(t);
    }
  }
  return out;
}

// count chapters of the words, each a heading and one paragraph.
std::vector<std::string> chapters(const std::vector<std::string>& words, std::size_t count) {
  std::vector<std::string> out(count);
  const std::size_t len = words.size() / count;
  for (std::size_t c = 0; c < count; ++c) {
    out[c] = "# Part " + std::to_string(c + 1) + "\n\n";
    for (std::size_t i = c * len; i < (c + 1 == count ? words.size() : (c + 1) * len); ++i) out[c] += words[i] + " ";
    out[c] += "\n\n";
  }
  return out;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class BookMatchRate : public ::testing::Test {
 protected:
  // An EPUB that pandoc makes from the chapters in the order given.
  fs::path epub(const std::string& name, const std::vector<std::string>& texts, const std::vector<std::size_t>& order,
                const std::string& to = "epub2") {
    std::string md;
    for (std::size_t i : order) md += texts[i];
    test::writeFile(dir / (name + ".md"), md);
    const fs::path out = dir / (name + ".epub");
    run("pandoc '" + (dir / (name + ".md")).string() + "' --to " + to + " -o '" + out.string() +
        "' --metadata title='" + name + "'");
    return out;
  }
  // Runs the sed script over the archive's entries matching pattern, in place.
  void edit(const fs::path& epub, const std::string& pattern, const std::string& sed) {
    const fs::path x = dir / "x";
    fs::remove_all(x);
    run("cd '" + dir.path().string() + "' && mkdir x && cd x && unzip -q '" + epub.string() + "' && sed -i -e '" + sed +
        "' " + pattern + " && zip -q '" + epub.string() + "' " + pattern);
  }
  std::optional<double> rate(const fs::path& ebook, const std::vector<std::string>& heard) {
    std::vector<TimedWord> words;
    for (std::size_t i = 0; i < heard.size(); ++i) words.push_back({heard[i], double(i), double(i) + 0.5});
    test::writeFile(dir / "words.json", formatWords(words));
    return bookMatchRate(ebook, dir / "words.json");
  }

  TempDir dir;
  const std::vector<std::string> text = licenceWords("GPL-3", 3000);
  const std::vector<std::string> parts = chapters(text, 6);
  const std::vector<std::size_t> inOrder = {0, 1, 2, 3, 4, 5};
};

// pandoc's EPUB 2 chapters carry the XHTML 1.1 DOCTYPE, under which &nbsp; is declared in the
// DTD: one in each chapter, and one in the package's manifest.
TEST_F(BookMatchRate, XhtmlEntitiesInAnEpub2) {
  ASSERT_GT(text.size(), 2900u);
  const fs::path book = epub("entities", parts, inOrder);
  edit(book, "EPUB/text/ch00*.xhtml", "0,/<p>\\([^ <]*\\) /s//<p>\\1\\&nbsp;\\&eacute;\\&bogus; /");
  const std::string chapter = test::readAll(dir / "x" / "EPUB" / "text" / "ch002.xhtml");
  ASSERT_NE(chapter.find("&nbsp;&eacute;&bogus; "), std::string::npos) << chapter;
  ASSERT_NE(chapter.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\""), std::string::npos) << chapter;
  const auto withEntities = rate(book, text);
  ASSERT_TRUE(withEntities);
  EXPECT_GT(*withEntities, 0.95);

  edit(book, "EPUB/content.opf", "0,/<item /s//<item title=\"a\\&nbsp;b\" /");
  ASSERT_NE(test::readAll(dir / "x" / "EPUB" / "content.opf").find("&nbsp;b\""), std::string::npos);
  const auto withOpfEntity = rate(book, text);
  ASSERT_TRUE(withOpfEntity);
  EXPECT_GT(*withOpfEntity, 0.95) << "the spine is read past the entity";
}

TEST_F(BookMatchRate, EditionsAndListeners) {
  std::vector<std::string> hyphenated;
  for (std::string w : text) {
    if (w.size() >= 6) w.insert(3, "\u00AD");
    hyphenated.push_back(w);
  }
  const struct {
    const char* name;
    fs::path book;
    std::vector<std::string> heard;
    double low, high;
  } cases[] = {
      {"the same text", epub("same", parts, inOrder, "epub3"), text, 0.99, 1},
      {"chapters in another order", epub("moved", parts, {5, 0, 3, 1, 4, 2}), text, 0.9, 1},
      {"prologue at the end", epub("prologue", parts, {1, 2, 3, 4, 5, 0}, "epub3"), text, 0.95, 1},
      {"soft hyphens in every long word", epub("soft", chapters(hyphenated, 6), inOrder), text, 0.95, 1},
      {"another book heard", epub("other", parts, inOrder), licenceWords("Apache-2.0", 1500), 0, 0.1},
  };
  for (const auto& c : cases) {
    const auto r = rate(c.book, c.heard);
    ASSERT_TRUE(r) << c.name;
    EXPECT_GE(*r, c.low) << c.name;
    EXPECT_LE(*r, c.high) << c.name;
  }
}

}  // namespace
}  // namespace tv
