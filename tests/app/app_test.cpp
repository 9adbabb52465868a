#include "app/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

#include "app/computer_name.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(ComputerName, FromHostName) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"studio.local", "studio"},
      {"studio.LOCAL", "studio.LOCAL"},
      {"  Anna's PC  ", "Anna's PC"},
      {".local", "PC"},
      {"   ", "PC"},
      {"", "PC"},
      {" x .local", "x"},
      {"local", "local"},
      {"a.local.local", "a.local"},
  };
  for (const auto& c : cases) EXPECT_EQ(computerName(c.host), c.want) << '"' << c.host << '"';
}

TEST(WorkQueue, RunsInOrderAndBlocksProducersWhenFull) {
  WorkQueue q(3);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<int> ran;
  std::mutex ranMu;
  // Promises, not std::latch: MinGW's libstdc++ 12 can miss the wake-up of a latch's wait.
  std::promise<void> first;
  q.push([&] {
    first.set_value();
    gate.wait();
  });
  ASSERT_TRUE(q.startWorker());
  ASSERT_TRUE(test::readyWithin(first.get_future())) << "the worker never took item 0";
  // The worker holds item 0; the queue itself is empty.
  for (int i = 1; i <= 3; ++i)
    q.push([&, i] {
      std::lock_guard l(ranMu);
      ran.push_back(i);
    });
  EXPECT_EQ(q.size(), 3u);
  auto producer = std::async(std::launch::async, [&] {
    q.push([&] {
      std::lock_guard l(ranMu);
      ran.push_back(4);
    });
  });
  EXPECT_EQ(producer.wait_for(200ms), std::future_status::timeout) << "a full queue makes the producer wait";
  release.set_value();
  ASSERT_TRUE(test::readyWithin(producer)) << "the producer was never let in";
  // An empty queue only means the last item was taken, not that it has run.
  auto ranCount = [&] {
    std::lock_guard l(ranMu);
    return ran.size();
  };
  ASSERT_TRUE(test::waitFor([&] { return ranCount() == 4; })) << ranCount() << " of 4 items ran";
  std::lock_guard l(ranMu);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

class AppTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  App app{{tmp.path(), tmp / "engine", *openLibrary(tmp / "library"), nullptr, nullptr, Engine{}}};
};

TEST_F(AppTest, EnqueueSyncQueuesOnceWhileAJobExists) {
  for (const char* id : {"p1", "p3"}) {
    Book b;
    b.pairId = id;
    ASSERT_TRUE(app.lib().save(b));
  }
  app.books().enqueueSync("p1");
  app.books().enqueueSync("p1");
  EXPECT_EQ(app.queue().size(), 1u);
  EXPECT_EQ(app.board().book("p1"), (JobStatus{JobState::kWaiting, 0, "", ""}));

  app.board().setBook("p2", JobStatus{JobState::kTranscribing, 0.5, "About 3 min left", ""});
  app.books().enqueueSync("p2");
  EXPECT_EQ(app.queue().size(), 1u) << "a transcribing job is left alone";
  EXPECT_EQ(app.board().book("p2")->state, JobState::kTranscribing);

  app.board().setBook("p3", JobStatus{JobState::kFailed, 0, "boom", "Title"});
  app.books().enqueueSync("p3");
  EXPECT_EQ(app.queue().size(), 2u) << "a failed record is replaced and the sync queued";
  EXPECT_EQ(app.board().book("p3"), (JobStatus{JobState::kWaiting, 0, "", ""}));

  // Once the queued items have run (and, with no engine, removed their records), the pair can
  // be queued again. The worker is then held on an item of the test's own, so that the new
  // sync cannot run (and take its record off the board) before the board is looked at.
  ASSERT_TRUE(app.queue().startWorker());
  ASSERT_TRUE(test::waitFor([&] { return !app.board().book("p1") && !app.board().book("p3"); }))
      << "the queued syncs never ran";
  std::promise<void> held;
  std::promise<void> release;
  app.queue().push([&held, gate = release.get_future().share()] {
    held.set_value();
    gate.wait();
  });
  ASSERT_TRUE(test::readyWithin(held.get_future())) << "the worker never took the holding item";
  app.books().enqueueSync("p1");
  EXPECT_EQ(app.board().book("p1"), (JobStatus{JobState::kWaiting, 0, "", ""}));
  EXPECT_EQ(app.queue().size(), 1u);
  release.set_value();
  EXPECT_TRUE(test::waitFor([&] { return !app.board().book("p1"); })) << "the new sync never ran";
}

TEST_F(AppTest, SetJobReplacesTheWholeRecord) {
  app.board().setIntake("b1", JobStatus{JobState::kPreparing, 0, "Getting the audio ready", "Moby-Dick"});
  app.board().setIntake("b1", JobStatus{JobState::kPreparing, 0.25, "", ""});
  EXPECT_EQ(app.board().intake("b1"), (JobStatus{JobState::kPreparing, 0.25, "", ""}));
  JsonWriter w;
  writeJobStatus(w, JobStatus{JobState::kPreparing, 0, "Joining the audio parts", "A <b>"});
  EXPECT_EQ(w.take(),
            R"({"state":"preparing","progress":0,"message":"Joining the audio parts","title":"A \u003cb\u003e"})");
}

// start() with the worker held by an item of the test's own, queued before it: what the
// resume task queues stays in the queue to be looked at.
class AppStart : public ::testing::Test {
 protected:
  void SetUp() override { lib = *openLibrary(tmp / "library"); }

  void save(const std::string& pairId, bool synced, const std::string& error = "") {
    Book b;
    b.pairId = pairId;
    b.error = error;
    if (synced) b.wordsSha = "0123";
    ASSERT_TRUE(lib->save(b));
  }
  std::unique_ptr<App> makeApp(std::size_t capacity = WorkQueue::kCapacity) {
    return std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, Engine{}}, capacity);
  }
  // Queues, on the app made, the item that holds the worker; held is set once the worker runs it.
  void holdWorker() {
    app->queue().push([this, gate = release.get_future().share()] {
      held.set_value();
      gate.wait();
    });
  }
  // Lets the held worker go, once; a test that stopped early still ends with its app.
  void releaseWorker() {
    if (!released) release.set_value();
    released = true;
  }
  void TearDown() override {
    releaseWorker();
    app.reset();
  }

  test::TempDir tmp;
  std::shared_ptr<Library> lib;
  std::promise<void> held, release;
  bool released = false;
  std::unique_ptr<App> app;
};

TEST_F(AppStart, ClearsTheIncomingFolderStartsTheWorkerAndResumesTheBooks) {
  save("waiting", false);
  save("failed", false, "boom");
  save("unrated", true);
  test::writeFile(tmp / "incoming" / "b1" / "part.mp3", "left by an earlier run");
  app = makeApp();
  holdWorker();
  ASSERT_TRUE(app->start());
  EXPECT_FALSE(std::filesystem::exists(tmp / "incoming")) << "cleared before start returns";
  ASSERT_TRUE(test::readyWithin(held.get_future())) << "the worker never ran";
  // The waiting book's sync, then the match rate of the synced one.
  ASSERT_TRUE(test::waitFor([&] { return app->queue().size() == 2; })) << app->queue().size() << " items queued";
  EXPECT_EQ(app->board().book("waiting"), (JobStatus{JobState::kWaiting, 0, "", ""}));
  EXPECT_FALSE(app->board().book("failed")) << "a failed book waits for Try again";
  EXPECT_FALSE(app->board().book("unrated"));
  releaseWorker();
  // Without an engine the sync leaves the book as it is and takes its record off the board.
  ASSERT_TRUE(test::waitFor([&] { return !app->board().book("waiting") && app->queue().size() == 0; }))
      << "the resumed sync never ended";
  EXPECT_EQ(lib->get("waiting")->error, "");
}

TEST_F(AppStart, DestroyingTheAppWhileItsResumeWaitsOnAFullQueueEndsEverything) {
  for (int i = 0; i < 5; ++i) save("book" + std::to_string(i), false);
  app = makeApp(1);
  holdWorker();
  ASSERT_TRUE(app->start());
  ASSERT_TRUE(test::readyWithin(held.get_future())) << "the worker never ran";
  // One sync fills the queue; the resume task waits to queue the next (its record is on the
  // board before it waits).
  auto onBoard = [&] {
    int n = 0;
    for (int i = 0; i < 5; ++i) n += app->board().book("book" + std::to_string(i)).has_value();
    return n;
  };
  const bool waiting = test::waitFor([&] { return app->queue().size() == 1 && onBoard() == 2; });
  auto destroyed = std::async(std::launch::async, [&] { app.reset(); });
  releaseWorker();
  // The resume task is joined while the worker still takes its items.
  ASSERT_TRUE(test::readyWithin(destroyed)) << "destroying the app hangs";
  EXPECT_TRUE(waiting) << "the resume task never waited on the full queue";
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

TEST(WorkQueue, AnItemThatThrowsIsLoggedAndTheNextOneRuns) {
  WorkQueue q;
  std::promise<void> ran;
  q.push([] { throw std::runtime_error("item broke"); });
  q.push([] { throw 42; });
  q.push([&] { ran.set_value(); });
  ::testing::internal::CaptureStderr();
  const bool started = q.startWorker().has_value();
  // A worker that died would have ended the program; one that stopped never runs the third.
  // The third runs after the second's fault was logged.
  const bool next = started && test::readyWithin(ran.get_future());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started);
  EXPECT_TRUE(next) << "the item after the throwing ones never ran";
  EXPECT_NE(log.find("item broke"), std::string::npos) << "the exception's text is logged: " << log;
  EXPECT_NE(log.find("unknown exception"), std::string::npos) << "so is a throw of a non-exception: " << log;
}

TEST(WorkQueue, AnItemQueueingWorkOnAFullQueueDoesNotHang) {
  WorkQueue q(1);
  std::atomic<int> ran{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  q.push([&] {
    gate.wait();
    q.push([&] { ++ran; });  // the queue is full: the worker must not wait for itself
    ++ran;
  });
  ASSERT_TRUE(q.startWorker());
  ASSERT_TRUE(test::waitFor([&] { return q.size() == 0; })) << "the worker never took the first item";
  q.push([&] { ++ran; });
  release.set_value();
  EXPECT_TRUE(test::waitFor([&] { return ran == 3; })) << ran << " of 3 items ran";
}

}  // namespace
}  // namespace tv
