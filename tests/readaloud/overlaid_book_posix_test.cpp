// The read-aloud EPUB with the program's own text side (overlay/) on a real pandoc book: the
// transcript reads the ebook's text at known times, with every tenth word misheard, or is the
// transcript of another book. Each export validates; clips never go back; with the book's own
// words each sentence starts where its first word was heard.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "overlay/overlay.h"
#include "readaloud/epub_fixture.h"
#include "readaloud/make_read_aloud.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The words of the sample book in reading order, as a speech engine would write them.
std::vector<std::string> bookWords() {
  std::istringstream in("One The first sentence is here. A second one crosses the emphasis and goes on. Then a link "
                        "crosses the next. Short. Two More text follows in the second chapter. It ends here.");
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string wordList(const std::vector<std::string>& words, double step) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double start = 0.5 + step * static_cast<double>(i);
    out += std::string(i ? "," : "") + "{\"text\":\"" + words[i] + "\",\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(start + step * 0.8) + "}";
  }
  return out + "]";
}

std::vector<double> clipBegins(const std::string& smil) {
  std::vector<double> out;
  static const std::regex kBegin(R"re(clipBegin="(\d+):(\d\d):(\d\d\.\d{3})")re");
  for (std::sregex_iterator it(smil.begin(), smil.end(), kBegin), end; it != end; ++it) {
    out.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]));
  }
  return out;
}

TEST(OverlaidBook, OwnMisheardAndForeignTranscriptsGiveValidOverlaysInOrder) {
  test::TempDir dir;
  const fs::path ebook = test::pandocEpub(dir.path(), "book", test::sampleMarkdown(), "--to epub3");
  const fs::path audio = dir.path() / "audio.mp3";
  test::makeTone(audio, 20);
  const auto own = bookWords();
  auto misheard = own;
  for (std::size_t i = 9; i < misheard.size(); i += 10) misheard[i] = "zebra";
  const std::vector<std::string> foreign = {"Call",  "me",   "Ishmael.", "Some", "years",     "ago,",
                                            "never", "mind", "how",      "long", "precisely."};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool ownTimes;
  } cases[] = {{"own", own, true}, {"every tenth word wrong", misheard, false}, {"another book", foreign, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAloudFiles f;
    f.ebook = ebook;
    f.audio = audio;
    f.audioSeconds = 20;
    f.words = dir.path() / "words.json";
    test::writeFile(f.words, wordList(c.words, 0.5));
    f.out = dir.path() / (std::string(c.name) + ".epub");
    f.scratch = dir.path() / "scratch.m4a";
    f.ffmpeg = "/usr/bin/ffmpeg";
    const Status made = makeReadAloud(f, overlayDocuments, {}, {});
    ASSERT_TRUE(made) << made.error().text();
    const auto check = test::epubcheck(f.out);
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
    double last = 0;
    std::vector<double> all;
    for (const std::string smil : {"EPUB/readaloud/ch001.smil", "EPUB/readaloud/ch002.smil"}) {
      for (double b : clipBegins(test::entryText(f.out, smil))) {
        EXPECT_GE(b, last) << smil;
        EXPECT_LE(b, 20.0);
        last = b;
        all.push_back(b);
      }
    }
    if (c.ownTimes) {
      // "One" (the heading) is heard at 0.5 s, "The" of the first sentence at 1.0 s.
      ASSERT_GE(all.size(), 2u);
      EXPECT_NEAR(all[0], 0.5, 0.05);
      EXPECT_NEAR(all[1], 1.0, 0.05);
    }
  }
}

}  // namespace
}  // namespace tv
