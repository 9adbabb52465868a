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

// Members are initialised in the order they are declared, so dir_ must stay above ebook_, whose
// initialiser writes the markdown and the book into that folder.
class MakeReadAloud : public ::testing::Test {
 protected:
  TempDir dir_;
  double seconds_ = 8;
  fs::path ebook_ = test::pandocEpub(dir_.path(), "book", test::sampleMarkdown(), "--to epub3");
  // Makes the inputs on disk but only names the output and the scratch file, so a test can tell
  // afterwards whether they were left there. The extension of audioName picks the format, and so
  // whether FLAC or MP3 goes in.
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
    // The pointers are captured by value, so what they point to must outlive the returned
    // function, as must the fixture. The clips are bounded by the fixture's seconds_, and the
    // length passed in is only recorded.
    return [=, this](const fs::path& ebook, const std::vector<TimedWord>& words, double audioSeconds,
                     const std::stop_token&, const std::function<Status(OverlaidDocument)>& onDocument) -> Status {
      if (heard) *heard = words;
      if (length) *length = audioSeconds;
      for (OverlaidDocument& doc : test::handMadeOverlay(ebook, 0.3, seconds_)) {
        // The first document that is refused ends the run, and its error goes back to the caller
        // as the text side's own.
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
  // The highest progress seen is kept, so the check below asks that it got close to 1, whichever
  // call reported it.
  const Status made = makeReadAloud(f, handMade(&heard, &length), {}, [&](double p) { last = std::max(last, p); });
  ASSERT_TRUE(made) << made.error().text();
  // ASSERT, since the next line reads the second element.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].text, "first");
  EXPECT_EQ(length, seconds_);
  EXPECT_GT(last, 0.99);
  EXPECT_FALSE(fs::exists(f.scratch)) << "the converted audio stays behind";

  // pandoc keeps its package document in EPUB/, so the href below is relative to that folder.
  const std::string opf = test::entryText(f.out, "EPUB/content.opf");
  EXPECT_NE(opf.find("href=\"readaloud/audio.m4a\" media-type=\"audio/mp4\""), std::string::npos) << opf;
  // ffprobe prints bare codec names, one line for each stream, and its errors would land in the
  // same text. Comparing with exactly "aac" and a newline therefore also shows that there is a
  // single stream.
  const auto probe = test::runCommand("unzip -p '" + f.out.string() + "' EPUB/readaloud/audio.m4a > '" +
                                      (dir_.path() / "out.m4a").string() +
                                      "' && ffprobe -v error -show_entries "
                                      "stream=codec_name -of csv=p=0 '" +
                                      (dir_.path() / "out.m4a").string() + "'");
  EXPECT_EQ(probe.text, "aac\n");
  const auto check = test::epubcheck(f.out);
  EXPECT_TRUE(check.ok) << check.text;
  // epubcheck's exit status tells of errors but not of warnings, so those are looked for in the
  // report.
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
}

TEST_F(MakeReadAloud, FailuresLeaveNoFileBehind) {
  const Overlayer broken = [](const fs::path&, const std::vector<TimedWord>&, double, const std::stop_token&,
                              const std::function<Status(OverlaidDocument)>&) -> Status {
    // Fails before handing over a document.
    return fail("the sentence breaks failed");
  };
  struct Case {
    const char* name;
    std::string words;
    bool brokenText;
    std::string error;
  } cases[] = {
      {"word list broken", "{not json", false, "couldn't read the word list: "},
      {"text side failed", "[]", true, "the sentence breaks failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAloudFiles f = files("audio.flac");
    // Must come after files(), which writes a good word list to the same path. "[]" is a valid
    // list with no words, so the second case gets past the reading and fails in the text side.
    test::writeFile(f.words, c.words);
    const Status made = makeReadAloud(f, c.brokenText ? broken : handMade(), {}, {});
    ASSERT_FALSE(made);
    // Only the beginning is compared, because the first message goes on after its colon with
    // details of the parse.
    EXPECT_TRUE(made.error().text().starts_with(c.error)) << made.error().text();
    EXPECT_FALSE(fs::exists(f.out));
    EXPECT_FALSE(fs::exists(f.scratch));
  }
}

TEST_F(MakeReadAloud, NothingHeardInTheEbookStillGivesAValidBook) {
  // Another book's transcript: the text side times nothing, and the package has the audio
  // without an overlay.
  const ReadAloudFiles f = files("audio.mp3");
  // Reports success without calling onDocument once, which is different from the failure above.
  const Overlayer nothing = [](const fs::path&, const std::vector<TimedWord>&, double, const std::stop_token&,
                               const std::function<Status(OverlaidDocument)>&) { return Status{}; };
  const Status made = makeReadAloud(f, nothing, {}, {});
  ASSERT_TRUE(made) << made.error().text();
  const std::string opf = test::entryText(f.out, "EPUB/content.opf");
  EXPECT_EQ(opf.find("media-overlay"), std::string::npos) << opf;
  EXPECT_EQ(opf.find("media:duration"), std::string::npos) << opf;
  // The MP3 goes in under its own type, where the FLAC of the first test became audio/mp4.
  EXPECT_NE(opf.find("href=\"readaloud/audio.mp3\" media-type=\"audio/mpeg\""), std::string::npos) << opf;
  const auto check = test::epubcheck(f.out);
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
}

}  // namespace
}  // namespace tv
