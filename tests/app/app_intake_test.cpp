// The queued preparation of an upload batch, run on the test's thread with the queue worker
// not started (so what it queues stays visible), with real FFmpeg and a real library folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/intake.h"
#include "library/add.h"
#include "platform/digest.h"
#include "transcribe/tools.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(IntakePaths, EntryStaysInsideItsFolder) {
  const fs::path dir = "/data/incoming";
  // Dots are refused only as a whole name; inside a longer one, as in "x..y", they are ordinary
  // characters.
  for (const char* ok : {"b1", "Part 1.mp3", "x..y"}) {
    EXPECT_EQ(entryIn(dir, ok), dir / ok) << ok;
  }
  // "..." would be ".." once Windows drops the trailing dot.
  for (const char* bad : {"", ".", "..", "...", "/etc", "/", "a/b", "../x"}) EXPECT_FALSE(entryIn(dir, bad)) << bad;
#ifdef _WIN32
  // On Windows a drive name can make the joined path leave dir altogether, and a backslash
  // separates folders. Elsewhere both are plain file name characters, so these cases are tested
  // there only.
  for (const char* bad : {"C:", "C:x", "\\x", "a\\b"}) EXPECT_FALSE(entryIn(dir, bad)) << bad;
#endif
}

// Gives each test an empty library, an App over it and one small ebook and audio file. A test
// calls batch() to lay out an upload, then prepare() to work through it, and finds the outcome
// under pairId().
class IntakePrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = *openLibrary(tmp / "library");
    // The failure test expects a missing engine to stay on show for at least 300 ms and the other
    // failures for 600 ms; both are short enough to wait out.
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, fake.engine},
                                WorkQueue::kCapacity, App::Timing{300ms, 600ms});
    const auto md = tmp / "book.md";
    test::writeText(md, "---\ntitle: Tones\nauthor: Ada Lovelace\n---\nWords.\n");
    // Needs pandoc on the PATH. A failure here is fatal, so the test body does not run.
    ASSERT_EQ(std::system(("pandoc -o '" + (tmp / "book.epub").string() + "' '" + md.string() + "'").c_str()), 0);
    test::toneBursts(tmp / "tones.mp3", 3, {{1.0, 1.5}}, "");
  }

  // A batch folder holding copies of the ebook and the audio, with its "preparing" record.
  fs::path batch(const std::string& id) {
    const fs::path folder = tmp / "incoming" / id;
    fs::create_directories(folder);
    // Copies, because prepare() removes the batch folder while pairId() and later batches still
    // need the originals. copy_file throws if the target exists, so an id can be used again only
    // once its old folder is gone.
    fs::copy_file(tmp / "book.epub", folder / "Tones.epub");
    fs::copy_file(tmp / "tones.mp3", folder / "Tones.mp3");
    app->board().setIntake(id, JobStatus{JobState::kPreparing, 0, "Getting the audio ready", "Tones"});
    return folder;
  }
  // Blocks the calling thread until the preparation is over, which on a failure includes the
  // pause.
  void prepare(const std::string& id) {
    const fs::path folder = tmp / "incoming" / id;
    app->intake().prepare(id, folder, folder / "Tones.epub", {folder / "Tones.mp3"});
  }
  // The id comes from the contents of the two source files, not their names, so every untouched
  // batch stands for the same pair.
  std::string pairId() const { return tv::pairId(fileSha(tmp / "book.epub")->sha, fileSha(tmp / "tones.mp3")->sha); }

  // Declared first, so the folder is destroyed last, after the App and the library that use it.
  test::TempDir tmp;
  test::FakeEngine fake{tmp};
  std::shared_ptr<Library> lib;
  std::unique_ptr<App> app;
};

TEST_F(IntakePrepare, FilesThePairAndQueuesItsSync) {
  const fs::path folder = batch("b1");
  prepare("b1");
  auto book = lib->get(pairId());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "Tones");
  EXPECT_EQ(book->audioName, "audio.mp3");
  EXPECT_NEAR(book->durationSec, 3, 0.25);  // an MP3 is measured from its header
  EXPECT_FALSE(app->board().intake("b1")) << "the intake record goes once the pair is filed";
  ASSERT_TRUE(app->board().book(book->pairId));
  EXPECT_EQ(app->board().book(book->pairId)->state, JobState::kWaiting);
  EXPECT_EQ(app->queue().size(), 1u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(IntakePrepare, PairAlreadyStoredIsSyncedOnlyWhenItIsNotYet) {
  for (bool synced : {true, false}) {
    SCOPED_TRACE(synced ? "stored and synced" : "stored, not synced");
    // The second round must not see the first one's pair: its folder goes, the library is opened
    // afresh, and a new App brings an empty board and queue. In the first round there is nothing
    // to remove, which is no error.
    fs::remove_all(lib->pairDir(pairId()));
    lib = *openLibrary(tmp / "library");
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, fake.engine});
    const fs::path first = batch("first");
    AddResult stored = add(*lib, first / "Tones.epub", first / "Tones.mp3", 3);
    ASSERT_TRUE(stored.ok());
    if (synced) {
      // Marks the pair as synced in its record alone, with the digest and the 2 bytes of an empty
      // list; no word list file is written.
      stored.book.wordsSha = sha256Hex("[]");
      stored.book.wordsBytes = 2;
      ASSERT_TRUE(lib->save(stored.book));
    }
    fs::remove_all(first);
    app->board().removeIntake("first");
    // Taken after the last save, so comparing the text later shows whether the second upload
    // changed the record.
    const std::string meta = test::readText(lib->pairDir(pairId()) / "meta.json");

    const fs::path again = batch("again");
    prepare("again");
    EXPECT_EQ(app->queue().size(), synced ? 0u : 1u);
    EXPECT_EQ(app->board().book(pairId()).has_value(), !synced);
    EXPECT_FALSE(app->board().intake("again"));
    EXPECT_EQ(test::readText(lib->pairDir(pairId()) / "meta.json"), meta) << "nothing new is stored";
    EXPECT_FALSE(fs::exists(again));
  }
}

TEST_F(IntakePrepare, FailureStaysOnTheBoardForItsPauseThenEverythingGoes) {
  struct Case {
    const char* row;
    // The lambdas capture by reference, so setEngine reaches the App built for the current case,
    // not an earlier one.
    std::function<void()> arrange;
    // Only the start is compared, as the system's or FFmpeg's own wording may follow.
    std::string message;  // the start of the board message
    std::chrono::milliseconds pause;
  } cases[] = {
      {"engine missing", [&] { app->installation().setEngine(Engine{}); }, "Download the speech engine first.", 300ms},
      {"pair folder cannot be made",
       [&] { test::writeText(lib->pairDir(pairId()), "a file where the pair folder goes"); },
       "mkdir " + lib->pairDir(pairId()).string() + ": ", 600ms},
      {"audio unreadable", [&] { test::writeText(tmp / "incoming" / "b1" / "Tones.mp3", "not audio"); },
       "couldn't read the audio: ", 600ms},
  };
  for (const auto& c : cases) {
    // A new App for each case brings back the engine that the first case takes away.
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, fake.engine},
                                WorkQueue::kCapacity, App::Timing{300ms, 600ms});
    const fs::path folder = batch("b1");
    // Must follow batch(), because the last case overwrites the audio copied there.
    c.arrange();
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done = false;
    // prepare() blocks while the failure is on show, so it runs on its own thread while this one
    // watches the board. If an assertion below returns early, the jthread joins before done,
    // declared ahead of it, is destroyed.
    std::jthread worker([&] {
      prepare("b1");
      done = true;
    });
    // Polled without a sleep; done ends the loop when prepare() returns without a failure ever
    // showing, so the test fails instead of hanging.
    std::optional<JobStatus> shown;
    while (!done && (!shown || shown->state != JobState::kFailed)) shown = app->board().intake("b1");
    ASSERT_TRUE(shown && shown->state == JobState::kFailed) << c.row;
    EXPECT_EQ(shown->message.substr(0, c.message.size()), c.message) << c.row << ": " << shown->message;
    EXPECT_EQ(shown->title, "Tones") << c.row;
    EXPECT_EQ(shown->progress, 0) << c.row;
    EXPECT_TRUE(fs::exists(folder)) << c.row << ": the batch stays while the failure is shown";
    worker.join();
    // Only a lower bound, counted from before the thread started, so a slow machine cannot fail
    // it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.pause) << c.row;
    EXPECT_FALSE(app->board().intake("b1")) << c.row;
    EXPECT_FALSE(fs::exists(folder)) << c.row;
    EXPECT_EQ(lib->list().size(), 0u) << c.row;
    EXPECT_EQ(app->queue().size(), 0u) << c.row;
    std::error_code ec;
    // Clears the plain file that the second case put in the pair folder's place, which would make
    // the next case fail for the wrong reason.
    fs::remove_all(lib->pairDir(pairId()), ec);
  }
}

}  // namespace
}  // namespace tv
