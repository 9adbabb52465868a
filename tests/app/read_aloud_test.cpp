// The read-aloud jobs on a real library: a pandoc EPUB, FFmpeg's tone, the text side made by
// hand, and the routes that ask for the file and fetch it.
#include "app/read_aloud.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/control_handlers.h"
#include "app/control_server.h"
#include "readaloud/epub_fixture.h"
#include "support/book_fixture.h"
#include "support/wait_for.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class ReadAloudJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = *openLibrary(tmp / "library");
    const fs::path epub = test::pandocEpub(tmp.path(), "book", test::sampleMarkdown(), "--to epub3");
    synced = test::TestBook("Synced")
                 .durationSec(6)
                 .ebook(test::readText(epub))
                 .audio([](const fs::path& audio) { test::makeTone(audio, 6); })
                 .synced(R"([{"text":"The","start":0.2,"end":0.4}])")
                 .fileIn(*lib);
    unsynced = test::TestBook("Unsynced").fileIn(*lib);
  }
  // The text side by hand, run through hook first (which may fail it or wait for the stop).
  Overlayer overlay(std::function<Status(const std::stop_token&)> hook = {}) {
    return [hook](const fs::path& ebook, const std::vector<TimedWord>&, double seconds, const std::stop_token& stop,
                  const std::function<Status(OverlaidDocument)>& onDocument) -> Status {
      if (hook) {
        if (auto st = hook(stop); !st) return st;
      }
      for (OverlaidDocument& doc : test::handMadeOverlay(ebook, 0.3, seconds)) {
        if (auto st = onDocument(std::move(doc)); !st) return st;
      }
      return {};
    };
  }
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(lib->pairDir(synced.pairId)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp;
  std::shared_ptr<Library> lib;
  LineTickets tickets;
  Book synced, unsynced;
};

TEST_F(ReadAloudJobsTest, AskingQueuesOnlyASyncedBookOnce) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay());
  using Ask = ReadAloudJobs::Ask;
  EXPECT_EQ(jobs.ask("0123456789abcdef0123456789abcdef"), Ask::kNoBook);
  EXPECT_EQ(jobs.ask(unsynced.pairId), Ask::kNotSynced);
  const std::uint64_t before = tickets.next();  // a sync queued before the ask
  EXPECT_EQ(jobs.ask(synced.pairId), Ask::kQueue);
  const std::uint64_t after = tickets.next();  // and one after it
  EXPECT_EQ(jobs.ask(synced.pairId), Ask::kAlready);
  std::vector<std::uint64_t> line;
  const auto view = jobs.view({synced.pairId, unsynced.pairId}, &line);
  ASSERT_TRUE(view[0]);
  EXPECT_EQ(view[0]->state, JobState::kWaiting);
  EXPECT_FALSE(view[1]);
  // The waiting job holds its place between them; asking again takes no other.
  ASSERT_EQ(line.size(), 2u);
  EXPECT_GT(line[0], before);
  EXPECT_LT(line[0], after);
  EXPECT_EQ(line[1], 0u);
}

TEST_F(ReadAloudJobsTest, TheMadeFileIsRecordedAndGoesWithANewWordList) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay());
  // A making cut short by a crash left these.
  test::writeFile(lib->pairDir(synced.pairId) / "readaloud.epub.tmp", "half");
  test::writeFile(lib->pairDir(synced.pairId) / "readaloud.epub.tmp.AbC123", "half");
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.run(synced.pairId);
  EXPECT_FALSE(jobs.view({synced.pairId})[0]);
  const auto book = lib->get(synced.pairId);
  ASSERT_TRUE(book);
  const fs::path file = lib->readAloudPath(synced.pairId);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(book->readAloudBytes, static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_EQ(folderNames(),
            (std::vector<std::string>{"audio.mp3", "book.epub", "meta.json", "readaloud.epub", "words.json"}));

  // A re-sync puts a new word list in place: the file made from the old one goes.
  Book resynced = *book;
  resynced.wordsSha = std::string(64, 'e');
  const fs::path staged = lib->stagedWordsPath(synced.pairId);
  test::writeFile(staged, "[]");
  ASSERT_TRUE(lib->updateWords(resynced, staged));
  EXPECT_EQ(lib->get(synced.pairId)->readAloudBytes, 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ReadAloudJobsTest, AFailureStaysOnTheBoardUntilAskedAgain) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; },
      overlay([](const std::stop_token&) -> Status { return fail("the text side broke"); }));
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.run(synced.pairId);
  std::vector<std::uint64_t> line;
  const auto view = jobs.view({synced.pairId}, &line);
  ASSERT_TRUE(view[0]);
  EXPECT_EQ(view[0]->state, JobState::kFailed);
  EXPECT_EQ(view[0]->message, "couldn't make the read-aloud EPUB: the text side broke");
  EXPECT_EQ(line, std::vector<std::uint64_t>{0}) << "out of the line once its run started";
  EXPECT_EQ(lib->get(synced.pairId)->readAloudBytes, 0);
  EXPECT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  (void)jobs.view({synced.pairId}, &line);
  EXPECT_NE(line[0], 0u) << "asked again, it waits in line again";
}

TEST_F(ReadAloudJobsTest, AnExceptionFailsTheJobAndACancelStillReturns) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; },
      overlay([](const std::stop_token&) -> Status { throw std::runtime_error("out of memory"); }));
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.run(synced.pairId);
  const auto view = jobs.view({synced.pairId});
  ASSERT_TRUE(view[0]);
  ASSERT_EQ(view[0]->state, JobState::kFailed);
  EXPECT_EQ(view[0]->message, "couldn't make the read-aloud EPUB: out of memory");
  // Not left running: the removal's cancel returns, and the book can be asked for again.
  jobs.cancel(synced.pairId);
  EXPECT_FALSE(jobs.view({synced.pairId})[0]);
  EXPECT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
}

TEST_F(ReadAloudJobsTest, CancelStopsTheMakingAndWaitsForItsCleanUp) {
  std::promise<void> started;
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay([&](const std::stop_token& stop) -> Status {
        started.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {};
      }));
  const auto before = folderNames();
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  std::thread worker([&] { jobs.run(synced.pairId); });
  started.get_future().wait();
  jobs.cancel(synced.pairId);
  // Returned only once the run had ended: its record is gone and nothing of it is left.
  EXPECT_FALSE(jobs.view({synced.pairId})[0]);
  EXPECT_EQ(folderNames(), before);
  worker.join();
  EXPECT_EQ(lib->get(synced.pairId)->readAloudBytes, 0);
  // A job still waiting is simply dropped; its queued run then does nothing.
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.cancel(synced.pairId);
  jobs.run(synced.pairId);
  EXPECT_FALSE(fs::exists(lib->readAloudPath(synced.pairId)));
}

// Closing the program during a long making: the App's end stops it, in FFmpeg's conversion or
// in the archive, rather than wait for it, and leaves the book as it was before the ask.
TEST_F(ReadAloudJobsTest, DestroyingTheAppStopsAMakingUnderWay) {
  // An FFmpeg that starts its output and then takes its time, as a 10-hour book's does.
  const fs::path slowFfmpeg = tmp / "slow-ffmpeg";
  test::writeFile(slowFfmpeg, "#!/bin/sh\nfor a; do out=$a; done\n: >\"$out\"\nexec sleep 120\n");
  fs::permissions(slowFfmpeg, fs::perms::owner_all, fs::perm_options::add);
  const std::string epub = test::readText(lib->bookPath(synced));
  const std::string words = test::readText(lib->wordsPath(synced));
  constexpr double kTenHours = 36'000;
  struct Case {
    const char* name;
    test::TestBook book;
    std::function<bool(App&, const Book&)> underWay;
  };
  const Case cases[] = {
      {"converting",
       test::TestBook("Long FLAC").audioName("audio.flac").durationSec(kTenHours).ebook(epub).synced(words),
       [&](App&, const Book& b) { return fs::exists(lib->pairDir(b.pairId) / "readaloud.m4a.tmp"); }},
      {"writing the archive",
       test::TestBook("Long MP3")
           .durationSec(kTenHours)
           .ebook(epub)
           .audio([](const fs::path& audio) {
             test::writeFile(audio, "");
             fs::resize_file(audio, std::uintmax_t{2} << 30);  // sparse: quick to make, slow to store
           })
           .synced(words),
       [](App& app, const Book& b) {
         const auto job = app.readAlouds().view({b.pairId})[0];
         return job && job->progress > 0.2;  // a tenth of the audio in the archive
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Book book = c.book.fileIn(*lib);
    const auto names = [&] {
      std::set<std::string> in;
      for (const auto& e : fs::directory_iterator(lib->pairDir(book.pairId))) in.insert(e.path().filename().string());
      return in;
    };
    const auto before = names();
    auto app = std::make_unique<App>(
        App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, Engine{"", slowFfmpeg, ""}});
    ASSERT_TRUE(app->start());
    ASSERT_EQ(app->readAlouds().ask(book.pairId), ReadAloudJobs::Ask::kQueue);
    app->queue().push([&jobs = app->readAlouds(), id = book.pairId] { jobs.run(id); });
    const bool underWay = test::waitFor([&] { return c.underWay(*app, book); });
    auto destroyed = std::async(std::launch::async, [&] { app.reset(); });
    ASSERT_TRUE(test::readyWithin(destroyed)) << "destroying the App waits for the making";
    EXPECT_TRUE(underWay) << "the making never got there";
    EXPECT_EQ(names(), before) << "neither readaloud.epub nor a scratch file";
    const auto after = lib->get(book.pairId);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->readAloudBytes, 0);
    EXPECT_EQ(after->error, "");
    EXPECT_EQ(after->wordsSha, book.wordsSha);
  }
}

TEST_F(ReadAloudJobsTest, ARemakeTheRecordCannotTakeKeepsTheFileItNames) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay());
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.run(synced.pairId);
  const fs::path file = lib->readAloudPath(synced.pairId);
  ASSERT_TRUE(fs::exists(file));
  // The disk now refuses the record: nothing can be renamed onto a folder that holds a file.
  const fs::path meta = lib->pairDir(synced.pairId) / "meta.json";
  fs::remove(meta);
  test::writeFile(meta / "in-the-way", "");
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  jobs.run(synced.pairId);
  ASSERT_TRUE(jobs.view({synced.pairId})[0]);
  EXPECT_EQ(jobs.view({synced.pairId})[0]->state, JobState::kFailed);
  // The record still offers the file, so it is still there to fetch.
  EXPECT_NE(lib->get(synced.pairId)->readAloudBytes, 0);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ReadAloudJobsTest, NoAskDuringARemoval) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay());
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  {
    const ReadAloudJobs::Removal removal(jobs, synced.pairId);
    EXPECT_FALSE(jobs.view({synced.pairId})[0]) << "the waiting job went";
    EXPECT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kNoBook);
    EXPECT_FALSE(jobs.view({synced.pairId})[0]);
  }
  // A removal that failed leaves the book to be asked for again.
  EXPECT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
}

TEST_F(ReadAloudJobsTest, AJobWhoseBookWasRemovedGoes) {
  ReadAloudJobs jobs(
      *lib, tickets, [] { return Engine{}; }, overlay());
  ASSERT_EQ(jobs.ask(synced.pairId), ReadAloudJobs::Ask::kQueue);
  ASSERT_TRUE(lib->remove(synced.pairId));
  jobs.run(synced.pairId);
  // Nothing left to show, so the same files added again start with no old failure.
  EXPECT_FALSE(jobs.view({synced.pairId})[0]);
}

TEST(ReadAloudFileName, TheTitleAsThePairsDocumentNamesFilesButWhole) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xc3\xa9", ideograph = "\xe6\x9b\xb8";  // 2 and 3 bytes
  struct Case {
    std::string title, expected;
  };
  const std::vector<Case> cases = {
      {"A/B: C?", "A-B- C-.epub"},
      {"   ", "book.epub"},
      {"Tab\x7f-Del", "Tab--Del.epub"},
      // Cut for length at 80 bytes, never inside a character.
      {"x" + repeat(e, 60), "x" + repeat(e, 39) + ".epub"},
      {repeat(ideograph, 40), repeat(ideograph, 26) + ".epub"},
      {"a" + repeat(ideograph, 40), "a" + repeat(ideograph, 26) + ".epub"},
      {"ab" + repeat(ideograph, 40), "ab" + repeat(ideograph, 26) + ".epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(readAloudFileName(c.title), c.expected);
  }
}

class ReadAloudRoutes : public test::ControlServerTest {};

TEST_F(ReadAloudRoutes, AskingAndFetching) {
  const Book plain = test::TestBook("Plain").fileIn(app->lib());
  Book made = test::TestBook("Caf\xc3\xa9 \"Noir\"").synced().fileIn(app->lib());
  const std::string hdr = "Host: " + host + "\r\n";
  // Not in the library, not synced, and nothing made yet.
  auto a = request("POST", "/api/books/0123456789abcdef0123456789abcdef/readaloud", hdr + "Content-Length: 0\r\n");
  EXPECT_EQ(a.status, 404);
  a = request("POST", "/api/books/" + plain.pairId + "/readaloud", hdr + "Content-Length: 0\r\n");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "This book isn't synced yet. Sync it first, then make its read-aloud EPUB.\n");
  a = request("GET", "/api/books/" + made.pairId + "/readaloud.epub", hdr);
  EXPECT_EQ(a.status, 404);

  // Once made: the file, as an attachment named after the book, with ranges and HEAD.
  test::writeFile(app->lib().readAloudPath(made.pairId), "0123456789");
  made.readAloudBytes = 10;
  ASSERT_TRUE(app->lib().save(made));
  a = request("GET", "/api/books/" + made.pairId + "/readaloud.epub", hdr + "Range: bytes=2-4\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "234");
  EXPECT_EQ(a.header("Content-Type"), "application/epub+zip");
  EXPECT_EQ(a.header("Content-Disposition"),
            "attachment; filename=\"Caf__ -Noir-.epub\"; filename*=UTF-8''Caf%C3%A9%20-Noir-.epub");
  a = request("HEAD", "/api/books/" + made.pairId + "/readaloud.epub", hdr);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), "10");
  EXPECT_EQ(a.body, "");
}

}  // namespace
}  // namespace tv
