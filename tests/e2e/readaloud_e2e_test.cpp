// The read-aloud EPUB in the real program: asked for over the control API, made on the worker
// from a synced book (a pandoc EPUB, FFmpeg's audio, a word list that reads the ebook's own
// text), fetched with curl and checked by epubcheck; a kill and a removal in the middle.
#include <gtest/gtest.h>

#include <regex>

#include "base/json_read.h"
#include "e2e/intake_fixture.h"
#include "e2e/running_program.h"
#include "platform/digest.h"
#include "readaloud/epub_fixture.h"
#include "support/wait_for.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::curl;
using test::kControl;

class ReadAloudE2E : public test::RunningProgram {
 protected:
  // A synced book: pandoc's EPUB of the sample text, audio of that length made by FFmpeg in
  // the given format, and a word list that hears each word of the text 0.4 s after the last.
  Book syncedBook(const std::string& title, const std::string& audioName, double seconds) {
    const fs::path epub = test::pandocEpub(tmp.path(), "book", test::sampleMarkdown(), "--to epub3");
    std::string words = "[";
    double t = 0.2;
    std::istringstream text("One The first sentence is here. A second one crosses the emphasis and goes on. Then a "
                            "link crosses the next. Short. Two More text follows in the second chapter. It ends here.");
    for (std::string w; text >> w; t += 0.4) {
      words += std::string(words.size() > 1 ? "," : "") + "{\"text\":\"" + w + "\",\"start\":" + std::to_string(t) +
               ",\"end\":" + std::to_string(t + 0.3) + "}";
    }
    words += "]";
    return test::TestBook(title)
        .audioName(audioName)
        .durationSec(seconds)
        .ebook(test::readAll(epub))
        .audio([seconds](const fs::path& p) { test::makeTone(p, seconds); })
        .synced(words)
        .fileIn(*lib);
  }
  void startWithFfmpeg(std::map<std::string, std::string> env = {}) {
    env.emplace("TAVRUNE_FFMPEG", TV_FFMPEG);
    start(std::move(env));
  }
  Json bookView(const std::string& pairId) {
    auto doc = parseJson(curl(kControl + "/api/state").body);
    if (!doc) return Json();
    for (const Json& b : (*doc)["books"]) {
      if (b["pairId"] == pairId) return b;
    }
    return Json();
  }
  bool waitMade(const std::string& pairId) {
    return test::waitFor([&] { return bookView(pairId).contains("readAloudBytes"); }, 120s);
  }
};

TEST_F(ReadAloudE2E, MadeOnTheWorkerAndDownloadedAsAValidEpub) {
  const Book book = syncedBook("Read: Aloud?", "audio.flac", 12);
  const Book unsynced = fileBook("Unsynced", false);
  const auto filed = fileSha(lib->bookPath(book));
  ASSERT_TRUE(filed);
  startWithFfmpeg();

  auto refused = curl("-X POST " + kControl + "/api/books/" + unsynced.pairId + "/readaloud");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "This book isn't synced yet. Sync it first, then make its read-aloud EPUB.\n");
  EXPECT_EQ(curl(kControl + "/api/books/" + book.pairId + "/readaloud.epub").status, 404);

  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + book.pairId + "/readaloud").status, 204);
  ASSERT_TRUE(waitMade(book.pairId)) << bookView(book.pairId).dump() << program->err();
  const Json view = bookView(book.pairId);
  EXPECT_FALSE(view.contains("readAloudJob")) << view.dump();

  const fs::path got = tmp / "got.epub";
  const auto answer = curl(kControl + "/api/books/" + book.pairId + "/readaloud.epub");
  EXPECT_EQ(answer.status, 200);
  test::writeFile(got, answer.body);
  EXPECT_EQ(test::headerOf(answer, "Content-Type"), "application/epub+zip");
  EXPECT_EQ(test::headerOf(answer, "Content-Disposition"),
            "attachment; filename=\"Read- Aloud-.epub\"; filename*=UTF-8''Read-%20Aloud-.epub");
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(got)), view["readAloudBytes"].get<std::int64_t>());
  const auto check = test::epubcheck(got);
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
  const std::string opf = test::entryText(got, "EPUB/content.opf");
  EXPECT_NE(opf.find("media-type=\"audio/mp4\""), std::string::npos) << "the FLAC was converted: " << opf;

  // Ranges and HEAD as every file route has them.
  const auto range = curl("-r 0-3 " + kControl + "/api/books/" + book.pairId + "/readaloud.epub");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "PK\x03\x04");
  const auto head = curl("-I " + kControl + "/api/books/" + book.pairId + "/readaloud.epub");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(test::headerOf(head, "Content-Length"), std::to_string(fs::file_size(got)));

  // The ebook in the library is the one that was filed.
  const auto digest = fileSha(lib->bookPath(book));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha, filed->sha);

  // Nothing of it reaches a phone: the pairs document names the book's own three files only.
  test::writeFile(tmp / "send.json", "{\"phone\":\"\",\"books\":[\"" + book.pairId + "\"]}");
  const auto sent = curl("-H 'Content-Type: application/json' --data-binary @'" + (tmp / "send.json").string() + "' " +
                         kControl + "/api/send");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sent.body, m, std::regex(R"re(\{"url":"([^"]*)"\}\n)re"))) << sent.body;
  const std::string pairs = curl(m[1].str() + "pairs").body;
  EXPECT_EQ(pairs.find("readaloud"), std::string::npos) << pairs;
  EXPECT_EQ(pairs.find("readAloud"), std::string::npos) << pairs;
}

TEST_F(ReadAloudE2E, AKillBeforeTheFileIsInPlaceOffersNothingAndTheNextMakingClearsUp) {
  const Book book = syncedBook("Killed", "audio.mp3", 12);
  startWithFfmpeg({{"TAVRUNE_PC_HOLD_AT", "place readaloud.epub"}});
  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + book.pairId + "/readaloud").status, 204);
  ASSERT_TRUE(
      test::waitFor([&] { return program->err().find("held at place readaloud.epub\n") != std::string::npos; }, 120s))
      << program->err();
  program->kill();
  program.reset();
  EXPECT_TRUE(fs::exists(lib->pairDir(book.pairId) / "readaloud.epub.tmp")) << "killed with the archive complete";

  startWithFfmpeg();
  EXPECT_FALSE(bookView(book.pairId).contains("readAloudBytes"));
  EXPECT_EQ(curl(kControl + "/api/books/" + book.pairId + "/readaloud.epub").status, 404);
  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + book.pairId + "/readaloud").status, 204);
  ASSERT_TRUE(waitMade(book.pairId)) << program->err();
  const auto names = test::namesIn(lib->pairDir(book.pairId));
  EXPECT_EQ(names, (std::vector<std::string>{"audio.mp3", "book.epub", "meta.json", "readaloud.epub", "words.json"}));
}

TEST_F(ReadAloudE2E, ARemovalDuringTheMakingLeavesNothingBehind) {
  // Long enough that FFmpeg's conversion is still running when the removal comes.
  const Book book = syncedBook("Removed", "audio.flac", 3600);
  startWithFfmpeg();
  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + book.pairId + "/readaloud").status, 204);
  ASSERT_TRUE(test::waitFor(
      [&] {
        const Json job = bookView(book.pairId).value("readAloudJob", Json());
        return job.is_object() && job.value("progress", 0.0) > 0.12;
      },
      120s))
      << bookView(book.pairId).dump();
  EXPECT_EQ(curl("-X DELETE " + kControl + "/api/books/" + book.pairId).status, 204);
  EXPECT_TRUE(test::namesIn(lib->root()).empty()) << test::namesIn(lib->root()).front();
  EXPECT_TRUE(bookView(book.pairId).is_null());
}

}  // namespace
}  // namespace tv
