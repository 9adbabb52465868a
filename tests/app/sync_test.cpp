// The sync job end to end on the queue's side: real FFmpeg, the fake speech tool, a real
// library folder.
#include <gtest/gtest.h>

#include <future>

#include "app/app.h"
#include "app/sync.h"
#include "platform/digest.h"
#include "support/book_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "transcribe/tools.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(SyncText, HumanDuration) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {59s, "a minute"}, {-5min, "a minute"},  {60s, "1 min"},        {119s, "1 min"}, {59min, "59 min"},
      {60min, "1 h"},    {61min, "1 h 1 min"}, {90min, "1 h 30 min"}, {2h, "2 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanDuration(c.d), c.want) << c.d.count();
}

TEST(SyncText, TimeLeftMessage) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    double f;
    const char* want;
  } cases[] = {
      {10min, 0.02, ""},
      {10min, 0.0, ""},
      {10min, 0.5, "About 10 min left"},
      {1min, 0.1, "About 9 min left"},
      {29s, 0.5, "Less than a minute left"},  // 29 s left
      {59s, 0.5, "Less than a minute left"},  // 59 s left
      {90s, 0.5, "About 2 min left"},         // 1 min 30 s: a half rounds up
      {89s, 0.5, "About 1 min left"},
      {600s, 0.95, "Less than a minute left"},   // 31.6 s left at 95%
      {1200s, 0.99, "Less than a minute left"},  // 12.1 s left at 99%
      {5369s, 0.5, "About 1 h 29 min left"},     // 89 min 29 s
      {5370s, 0.5, "About 1 h 30 min left"},     // 89 min 30 s rounds to 90 min
      {1s, 0.021, "Less than a minute left"},    // 46.6 s left
      {3s, 0.021, "About 2 min left"},           // 139.9 s left
  };
  for (const auto& c : cases) EXPECT_EQ(timeLeftMessage(c.elapsed, c.f), c.want) << c.elapsed.count() << " " << c.f;
}

class SyncJob : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = *openLibrary(tmp / "library");
    book = test::TestBook("Tones")
               .audioName("audio.flac")
               .durationSec(30)
               .audio([](const std::filesystem::path& audio) {
                 test::toneBursts(audio, 30, {{1.0, 1.5}, {12.0, 12.4}});
               })
               .fileIn(*lib);
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, fake.engine});
  }

  test::TempDir tmp;
  test::FakeEngine fake{tmp};
  std::shared_ptr<Library> lib;
  Book book;
  std::unique_ptr<App> app;
};

TEST_F(SyncJob, SyncedBookGetsItsWordListAndLeavesTheBoard) {
  app->books().enqueueSync(book.pairId);
  EXPECT_EQ(app->board().book(book.pairId)->state, JobState::kWaiting);
  app->books().sync(book.pairId);
  auto synced = lib->get(book.pairId);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->error, "");
  EXPECT_FALSE(synced->syncedAt.isZero());
  const auto words = test::readText(lib->wordsPath(book));
  EXPECT_EQ(words, R"([{"text":"tone","start":1,"end":1.5},{"text":"tone","start":12,"end":12.4}])");
  EXPECT_EQ(synced->wordsSha, sha256Hex(words));
  EXPECT_EQ(synced->wordsBytes, static_cast<std::int64_t>(words.size()));
  EXPECT_FALSE(app->board().book(book.pairId));
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(book.pairId) / "work"));
  // And on disk, not only in memory.
  EXPECT_EQ((*openLibrary(tmp / "library"))->get(book.pairId), synced);
}

// The length measured at intake is FFmpeg's estimate; the record keeps the length the chunks
// decoded to when the two differ (and the estimate when they agree, as above).
TEST_F(SyncJob, RecordTakesTheDecodedLengthWhenTheEstimateWasOff) {
  for (double estimate : {12.0, 75.0}) {
    Book off = book;
    off.durationSec = estimate;
    off.wordsSha.clear();
    ASSERT_TRUE(lib->update(off));
    app->books().sync(book.pairId);
    auto synced = lib->get(book.pairId);
    ASSERT_TRUE(synced);
    EXPECT_TRUE(synced->synced()) << estimate;
    EXPECT_NEAR(synced->durationSec, 30, 0.01) << estimate;
    EXPECT_EQ((*openLibrary(tmp / "library"))->get(book.pairId)->durationSec, synced->durationSec) << estimate;
  }
}

TEST_F(SyncJob, FailureIsStoredInTheRecord) {
  fake.setScript("exit 10\n");
  app->books().enqueueSync(book.pairId);
  app->books().sync(book.pairId);
  auto failed = lib->get(book.pairId);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "the speech engine stopped: " TV_FAKE_WHISPER ": failed to process audio");
  EXPECT_EQ(failed->wordsSha, "");
  EXPECT_FALSE(app->board().book(book.pairId));

  // Try again clears the error at once, queues the sync, and the sync then succeeds.
  fake.setScript("");
  app->books().retry(book.pairId);
  EXPECT_EQ(lib->get(book.pairId)->error, "");
  EXPECT_EQ(app->board().book(book.pairId)->state, JobState::kWaiting);
  app->books().sync(book.pairId);
  EXPECT_TRUE(lib->get(book.pairId)->synced());
}

TEST_F(SyncJob, MissingEngineLeavesTheBookAsItWas) {
  app->installation().setEngine(Engine{tmp / "none", fake.engine.ffmpeg, fake.engine.model});
  app->books().enqueueSync(book.pairId);
  app->books().sync(book.pairId);
  EXPECT_EQ(lib->get(book.pairId), book);
  EXPECT_FALSE(app->board().book(book.pairId));
}

TEST_F(SyncJob, RemovedWhileWaitingDoesNothing) {
  app->books().enqueueSync(book.pairId);
  app->books().removeBook(book.pairId);
  EXPECT_FALSE(app->board().book(book.pairId));
  app->books().sync(book.pairId);
  EXPECT_FALSE(lib->get(book.pairId));
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(book.pairId)));
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(SyncJob, RemovedWhileTranscribingStopsAndStoresNothing) {
  fake.setScript("pause-at 50 60\n");
  app->books().enqueueSync(book.pairId);
  auto job = std::async(std::launch::async, [&] { app->books().sync(book.pairId); });
  // Wait for the board to show the transcription under way (the fake pauses at 50 %).
  ASSERT_TRUE(test::waitFor([&] {
    const auto j = app->board().book(book.pairId);
    return j && j->state == JobState::kTranscribing && j->progress >= 0.5;
  })) << "the transcription never stood at its pause";
  app->books().removeBook(book.pairId);
  EXPECT_TRUE(test::readyWithin(job)) << "the speech tool must be killed";
  EXPECT_FALSE(lib->get(book.pairId));
  EXPECT_FALSE(app->board().book(book.pairId));
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(book.pairId)));
}

// A stop that finds the book waiting in the queue: the record says "Stopped." at once and the
// queued run ends without running a tool; Try again before that run lets the same run go on,
// with no second one queued beside it.
TEST_F(SyncJob, StoppedWhileWaitingStoresStoppedAndItsRunDoesNothing) {
  app->books().enqueueSync(book.pairId);
  app->books().stopSync(book.pairId);
  EXPECT_EQ(lib->get(book.pairId)->error, "Stopped.");
  app->books().sync(book.pairId);  // the queued run's turn
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_FALSE(app->board().book(book.pairId));
  EXPECT_EQ(lib->get(book.pairId)->error, "Stopped.");

  app->books().enqueueSync(book.pairId);
  app->books().stopSync(book.pairId);
  app->books().retry(book.pairId);
  EXPECT_EQ(app->queue().size(), 2u) << "one run for each queueing, none for the retry";
  EXPECT_EQ(lib->get(book.pairId)->error, "");
  app->books().sync(book.pairId);
  EXPECT_TRUE(lib->get(book.pairId)->synced());
  EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(SyncJob, StopOfAnIdleOrUnknownBookChangesNothing) {
  app->books().stopSync(book.pairId);
  app->books().stopSync(std::string(32, 'f'));
  EXPECT_EQ(lib->get(book.pairId), book);
  EXPECT_FALSE(app->board().book(book.pairId));
}

// What the addition's late queueing leaves when the book was removed during its first save:
// the removal has cleared the board before the sync was queued.
TEST_F(SyncJob, ASyncThatFindsItsBookGoneClearsItsBoardRecord) {
  app->books().removeBook(book.pairId);
  app->books().enqueueSync(book.pairId);
  EXPECT_EQ(app->board().book(book.pairId)->state, JobState::kWaiting);
  app->books().sync(book.pairId);
  EXPECT_FALSE(app->board().book(book.pairId)) << "no row waits for ever";
  EXPECT_TRUE(fake.runs().empty());
}

// Once the job saves its word list nothing can be stopped: the board still shows it
// transcribing (its last report), but a Stop then must not store "Stopped." beside the new list.
TEST_F(SyncJob, AStopTooLateToStopAnythingStoresNoError) {
  app->books().enqueueSync(book.pairId);
  app->books().sync(book.pairId);
  const Book synced = *lib->get(book.pairId);
  ASSERT_TRUE(synced.synced());
  app->books().reportSync(book.pairId, std::chrono::steady_clock::now(), std::stop_token{}, 1.0);
  app->books().stopSync(book.pairId);
  EXPECT_EQ(lib->get(book.pairId), synced);
  EXPECT_EQ((*openLibrary(tmp / "library"))->get(book.pairId), synced);
}

TEST_F(SyncJob, AFailedSyncRemovesItsPartialChunk) {
  // Two chunks, the first done by an earlier run; the speech tool fails on the second, which
  // FFmpeg has cut: that cut goes, the finished chunk stays.
  const Book longer = test::TestBook("Two chunks")
                          .audioName("audio.flac")
                          .durationSec(1210)
                          .audio([](const std::filesystem::path& audio) {
                            test::toneBursts(audio, 1210, {{1.0, 1.5}, {1205.0, 1205.5}});
                          })
                          .fileIn(*lib);
  test::writeFile(lib->workDir(longer.pairId) / "words-000.json", "[]");
  fake.setScript("exit 10\n");
  app->books().enqueueSync(longer.pairId);
  app->books().sync(longer.pairId);
  ASSERT_TRUE(lib->get(longer.pairId)->failed());
  EXPECT_EQ(fake.runs().size(), 1u) << "the chunk was cut and handed to the tool: " << lib->get(longer.pairId)->error;
  EXPECT_FALSE(std::filesystem::exists(lib->workDir(longer.pairId) / "chunk.wav"));
  EXPECT_EQ(test::readText(lib->workDir(longer.pairId) / "words-000.json"), "[]");
}

TEST_F(SyncJob, AFailedFinalSaveShowsTheErrorAndKeepsTheChunks) {
  const auto meta = lib->pairDir(book.pairId) / "meta.json";
  const std::string before = test::readText(meta);
  // From here every save of the record fails: a folder stands where the temporary record goes.
  std::filesystem::create_directories(lib->pairDir(book.pairId) / "meta.json.tmp");
  app->books().enqueueSync(book.pairId);
  app->books().sync(book.pairId);
  auto failed = lib->get(book.pairId);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->synced()) << "words.json is not recorded, so the book is not synced";
  EXPECT_NE(failed->error.find("meta.json.tmp"), std::string::npos) << failed->error;
  EXPECT_FALSE(app->board().book(book.pairId)) << "shown as failed, not as waiting";
  EXPECT_EQ(test::readText(meta), before);
  EXPECT_TRUE(std::filesystem::exists(lib->workDir(book.pairId) / "words-000.json"));

  // Once the disk takes the record again, Try again rebuilds the word list from the chunks.
  const auto runs = fake.runs().size();
  std::filesystem::remove(lib->pairDir(book.pairId) / "meta.json.tmp");
  app->books().retry(book.pairId);
  app->books().sync(book.pairId);
  EXPECT_TRUE(lib->get(book.pairId)->synced());
  EXPECT_EQ(fake.runs().size(), runs) << "no chunk is transcribed again";
  EXPECT_FALSE(std::filesystem::exists(lib->workDir(book.pairId)));
}

TEST_F(SyncJob, AProgressReportAfterTheRemovalStoresNothing) {
  const auto start = std::chrono::steady_clock::now();
  std::stop_source job;
  app->books().enqueueSync(book.pairId);
  app->books().reportSync(book.pairId, start, job.get_token(), 0.5);
  EXPECT_EQ(app->board().book(book.pairId)->state, JobState::kTranscribing);
  // The removal fires the job's cancellation and clears the board; a report already under
  // way lands after it.
  job.request_stop();
  app->books().removeBook(book.pairId);
  app->books().reportSync(book.pairId, start, job.get_token(), 0.6);
  EXPECT_FALSE(app->board().book(book.pairId));
}

}  // namespace
}  // namespace tv
