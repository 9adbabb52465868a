// The whole making of a read-aloud EPUB from a pair's files, with the text side made by hand:
// the audio that must be converted (FLAC, by the real FFmpeg), the word list handed to the text
// side, and the failures that leave nothing behind.
#include "readaloud/make_read_aloud.h"

#include <gtest/gtest.h>

#include "readaloud/epub_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class MakeReadAloud : public ::testing::Test {
 protected:
  TempDir dir_;
  double seconds_ = 8;
  fs::path ebook_ = test::pandocEpub(dir_.path(), "book", test::sampleMarkdown(), "--to epub3");
  ReadAloudFiles files(const std::string& audioName) {
    ReadAloudFiles f;
    f.ebook = ebook_;
    f.audio = dir_.path() / audioName;
    test::makeTone(f.audio, seconds_);
    f.audioSeconds = seconds_;
    f.words = dir_.path() / "words.json";
    test::writeFile(f.words, R"([{"text":"The","start":0.5,"end":0.7},{"text":"first","start":0.8,"end":1.1}])");
    f.out = dir_.path() / "readaloud.epub";
    f.scratch = dir_.path() / "readaloud.m4a";
    f.ffmpeg = "/usr/bin/ffmpeg";
    return f;
  }
  // The text side by hand; it records the words and length it was given.
  Overlayer handMade(std::vector<TimedWord>* heard = nullptr, double* length = nullptr) {
    return [=, this](const fs::path& ebook, const std::vector<TimedWord>& words, double audioSeconds,
                     const std::stop_token&, const std::function<Status(OverlaidDocument)>& onDocument) -> Status {
      if (heard) *heard = words;
      if (length) *length = audioSeconds;
      for (OverlaidDocument& doc : test::handMadeOverlay(ebook, 0.3, seconds_)) {
        if (auto st = onDocument(std::move(doc)); !st) return st;
      }
      return {};
    };
  }
};

TEST_F(MakeReadAloud, FlacIsConvertedToAacInMp4AndTheBookValidates) {
  const ReadAloudFiles f = files("audio.flac");
  std::vector<TimedWord> heard;
  double length = 0;
  double last = 0;
  const Status made = makeReadAloud(f, handMade(&heard, &length), {}, [&](double p) { last = std::max(last, p); });
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].text, "first");
  EXPECT_EQ(length, seconds_);
  EXPECT_GT(last, 0.99);
  EXPECT_FALSE(fs::exists(f.scratch)) << "the converted audio stays behind";

  const std::string opf = test::entryText(f.out, "EPUB/content.opf");
  EXPECT_NE(opf.find("href=\"readaloud/audio.m4a\" media-type=\"audio/mp4\""), std::string::npos) << opf;
  const auto probe = test::runCommand("unzip -p '" + f.out.string() + "' EPUB/readaloud/audio.m4a > '" +
                                         (dir_.path() / "out.m4a").string() + "' && ffprobe -v error -show_entries "
                                         "stream=codec_name -of csv=p=0 '" + (dir_.path() / "out.m4a").string() + "'");
  EXPECT_EQ(probe.text, "aac\n");
  const auto check = test::epubcheck(f.out);
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
}

TEST_F(MakeReadAloud, FailuresLeaveNoFileBehind) {
  struct Case {
    const char* name;
    std::string words;
    bool noText;
    std::string error;
  } cases[] = {
      {"word list broken", "{not json", false, "couldn't read the word list: "},
      {"nothing read", "[]", true, "the ebook has no text that was heard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAloudFiles f = files("audio.flac");
    test::writeFile(f.words, c.words);
    Overlayer overlay = c.noText ? Overlayer([](const fs::path&, const std::vector<TimedWord>&, double,
                                                const std::stop_token&,
                                                const std::function<Status(OverlaidDocument)>&) { return Status{}; })
                                 : handMade();
    const Status made = makeReadAloud(f, overlay, {}, {});
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text().starts_with(c.error)) << made.error().text();
    EXPECT_FALSE(fs::exists(f.out));
    EXPECT_FALSE(fs::exists(f.scratch));
  }
}

}  // namespace
}  // namespace tv
