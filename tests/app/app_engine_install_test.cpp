// The engine download as the page starts it: the engine job on the board, the single task,
// the engine re-located and the waiting books queued at the end. Files come from a local
// server inside the private network namespace.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "app/routes.h"
#include "installer/download_server.h"
#include "fakes/scoped_env.h"
#include "platform/digest.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DownloadServer;
using test::TempDir;

constexpr std::int64_t kModelSize = 147964211;

class EngineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inNetns()) GTEST_SKIP() << "opens sockets: run inside scripts/in-netns";
    server = std::make_unique<DownloadServer>();
    // The tools come from the environment, as on a machine with whisper-cli and FFmpeg
    // installed; the model is what the download brings.
    test::writeFile(tmp / "tools/whisper-cli", "");
    test::writeFile(tmp / "tools/ffmpeg", "");
    whisperEnv.emplace("TAVRUNE_WHISPER", (tmp / "tools/whisper-cli").string());
    ffmpegEnv.emplace("TAVRUNE_FFMPEG", (tmp / "tools/ffmpeg").string());
    modelEnv.emplace("TAVRUNE_MODEL", std::nullopt);

    server->put("/m/ggml-base.en.bin", {200, model});
    lib = *openLibrary(tmp / "library");
    addBook("p-synced", "A", "words", "");
    addBook("p-failed", "B", "", "the speech tool failed");
    addBook("p-waiting2", "D", "", "");
    addBook("p-waiting1", "C", "", "");
    app = std::make_unique<App>(parts());
  }

  // The App's parts over this library, with the model served by the download server.
  App::Parts parts() {
    return App::Parts{tmp.path(),
                      engineDir,
                      lib,
                      nullptr,
                      nullptr,
                      Engine{},
                      {{"English speech model", server->url("/m/ggml-base.en.bin"), sha256Hex(model), kModelSize, {}}}};
  }

  void addBook(const std::string& id, const std::string& title, const std::string& wordsSha, const std::string& error) {
    Book b;
    b.pairId = id;
    b.title = title;
    b.wordsSha = wordsSha;
    b.error = error;
    ASSERT_TRUE(lib->save(b));
  }

  // Waits until the engine job is no longer "downloading"; the job then.
  std::optional<JobStatus> settled() {
    std::optional<JobStatus> job;
    EXPECT_TRUE(test::waitFor([&] {
      job = app->board().engine();
      return !job || job->state != JobState::kDownloading;
    })) << "the engine job is still downloading";
    return job;
  }

  // The books are queued after the job has cleared, outside the lock: wait for the two.
  void expectQueuedOnlyTheWaitingBooks() {
    EXPECT_TRUE(test::waitFor([&] { return app->queue().size() >= 2; })) << app->queue().size() << " queued";
    EXPECT_EQ(app->board().book("p-waiting1"), (JobStatus{JobState::kWaiting, 0, "", ""}));
    EXPECT_EQ(app->board().book("p-waiting2"), (JobStatus{JobState::kWaiting, 0, "", ""}));
    EXPECT_FALSE(app->board().book("p-synced"));
    EXPECT_FALSE(app->board().book("p-failed")) << "a book whose last sync failed waits for its retry";
    EXPECT_EQ(app->queue().size(), 2u);
  }

  TempDir tmp;
  fs::path engineDir = tmp / "data/engine";
  std::optional<test::ScopedEnv> whisperEnv, ffmpegEnv, modelEnv;
  const std::string model = http::test::patternBytes(700 * 1024);
  std::unique_ptr<DownloadServer> server;  // made once the test knows it runs in the namespace
  std::shared_ptr<Library> lib;
  std::unique_ptr<App> app;
};

TEST_F(EngineInstall, TheRouteAnswers202WithAnEmptyBodyAndTheInstallRuns) {
  http::test::TestServer control(routes(*app));
  http::test::RawClient client(control.port());
  client.send("POST /api/engine HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control.port()) +
              "\r\nContent-Length: 0\r\n\r\n");
  const auto answer = client.read();
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(settled(), std::nullopt) << "a success clears the engine job";
  EXPECT_EQ(test::readAll(engineDir / "ggml-base.en.bin"), model);
  EXPECT_EQ(app->installation().engine(), findEngine(engineDir));
  EXPECT_TRUE(app->installation().engine().ready());
  expectQueuedOnlyTheWaitingBooks();
}

TEST_F(EngineInstall, ASecondRequestDuringADownloadStartsNothing) {
  test::Gate gate;
  server->put("/m/ggml-base.en.bin", {200, model, "", false, gate.future()});
  app->installation().start();
  // Wait until half the file has arrived and the server holds the rest.
  const JobStatus halfway{JobState::kDownloading, static_cast<double>(model.size() / 2) / kModelSize,
                          "English speech model", ""};
  ASSERT_TRUE(test::waitFor([&] { return app->board().engine() == halfway; })) << "the download never stood half-way";
  app->installation().start();
  app->installation().start();
  EXPECT_EQ(app->board().engine(), halfway);
  gate.open();
  EXPECT_EQ(settled(), std::nullopt);
  EXPECT_EQ(server->totalHits(), 1) << "one installation task";
  expectQueuedOnlyTheWaitingBooks();
}

TEST_F(EngineInstall, AFailureIsShownAndANewRequestStartsAgain) {
  server->put("/m/ggml-base.en.bin", {404, "gone"});
  app->installation().start();
  EXPECT_EQ(settled(),
            (JobStatus{JobState::kFailed, 0,
                       "couldn't download the English speech model: the server answered 404 Not Found", ""}));
  EXPECT_EQ(app->installation().engine(), Engine{}) << "the engine stays as it was";
  EXPECT_EQ(app->queue().size(), 0u);
  EXPECT_FALSE(app->board().book("p-waiting1"));

  server->put("/m/ggml-base.en.bin", {200, model});
  app->installation().start();
  EXPECT_EQ(settled(), std::nullopt);
  EXPECT_TRUE(app->installation().engine().ready());
  expectQueuedOnlyTheWaitingBooks();
}

TEST_F(EngineInstall, WithEveryMarkerPresentNothingIsFetched) {
  fs::create_directories(engineDir);
  test::writeFile(engineDir / ("." + sha256Hex(model).substr(0, 16)), "");
  test::writeFile(engineDir / "ggml-base.en.bin", "installed before");
  app->installation().start();
  EXPECT_EQ(settled(), std::nullopt);
  EXPECT_EQ(server->totalHits(), 0);
  EXPECT_TRUE(app->installation().engine().ready());
  EXPECT_EQ(app->installation().engine().model, (engineDir / "ggml-base.en.bin").lexically_normal());
  expectQueuedOnlyTheWaitingBooks();

  // The same, run twice in a row: the second task replaces the finished first one.
  app->installation().start();
  EXPECT_EQ(settled(), std::nullopt);
  EXPECT_EQ(app->queue().size(), 2u) << "the books already waiting are not queued twice";
}

TEST_F(EngineInstall, ADownloadThatLeavesTheEngineNotReadyFails) {
  // whisper-cli is neither where TAVRUNE_WHISPER says nor anywhere else.
  whisperEnv.emplace("TAVRUNE_WHISPER", (tmp / "tools/none/whisper-cli").string());
  app->installation().start();
  EXPECT_EQ(settled(), (JobStatus{JobState::kFailed, 0,
                                  "The speech model is ready, but whisper-cli was not found. Install whisper.cpp's "
                                  "whisper-cli and put it on PATH, or set TAVRUNE_WHISPER to it.",
                                  ""}));
  EXPECT_EQ(test::readAll(engineDir / "ggml-base.en.bin"), model) << "the download itself is kept";
  EXPECT_FALSE(app->installation().engine().ready());
  EXPECT_EQ(app->queue().size(), 0u) << "nothing is queued for an engine that cannot run";
  EXPECT_FALSE(app->board().book("p-waiting1"));

  // With the tool in place, trying again succeeds without fetching the model again.
  whisperEnv.emplace("TAVRUNE_WHISPER", (tmp / "tools/whisper-cli").string());
  app->installation().start();
  EXPECT_EQ(settled(), std::nullopt);
  EXPECT_EQ(server->totalHits(), 1);
  expectQueuedOnlyTheWaitingBooks();
}

TEST_F(EngineInstall, ASecondRequestDoesNotWaitForTheFirstTaskToQueueItsBooks) {
  // A queue of one with no worker: the first task's queueing blocks on the second book.
  app = std::make_unique<App>(parts(), 1);
  app->installation().start();
  EXPECT_EQ(settled(), std::nullopt);
  ASSERT_TRUE(test::waitFor([&] { return app->board().book("p-waiting1") && app->board().book("p-waiting2"); }))
      << "the first task never queued its books";
  ASSERT_EQ(app->queue().size(), 1u) << "the first task waits with the second book";

  // The request's own thread must come back while that task still waits; the bound only keeps
  // a broken build from hanging here for ever.
  auto second = std::async(std::launch::async, [&] { app->installation().start(); });
  const bool answered = second.wait_for(30s) == std::future_status::ready;
  ASSERT_TRUE(app->queue().startWorker());  // frees the first task either way
  EXPECT_TRUE(answered) << "the second request joined the first task";
  EXPECT_EQ(settled(), std::nullopt);
}

TEST_F(EngineInstall, DestroyingTheAppEndsARunningDownload) {
  test::Gate gate;
  server->put("/m/ggml-base.en.bin", {200, model, "", false, gate.future()});
  app->installation().start();
  ASSERT_TRUE(test::waitFor([&] {
    const auto job = app->board().engine();
    return job && job->progress > 0;
  })) << "the download never began";
  // The app must go although the server still holds the rest of the file; the gate is opened
  // either way, so that a broken build fails here instead of hanging.
  auto destroyed = std::async(std::launch::async, [&] { app.reset(); });
  const bool returned = test::readyWithin(destroyed);
  gate.open();
  ASSERT_TRUE(returned) << "destroying the app waited for the download";
  EXPECT_FALSE(fs::exists(engineDir / "ggml-base.en.bin"));
  EXPECT_FALSE(fs::exists(engineDir / "download.part"));
}

}  // namespace
}  // namespace tv
