// The state document and the library lock: the library holds its lock across a record's disk
// write, and a poll that waits for it must not hold the application lock meanwhile, or the
// worker's progress reports and every handler would wait behind that write too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "app/app.h"
#include "share/phones.h"
#include "share/sharer.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// True while the thread sleeps in a futex wait, which for the poll below is the library lock.
bool blockedOnALock(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const std::string stat = test::readAll(task + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  return test::readAll(task + "/syscall").starts_with("202 ");  // futex on x86-64
}

TEST(StateLock, APollWaitingForTheLibraryLeavesTheBoardWritable) {
  test::TempDir tmp;
  std::shared_ptr<Library> lib = *openLibrary(tmp / "library");
  Book walden;
  walden.pairId = "p1";
  walden.title = "Walden";
  ASSERT_TRUE(lib->save(walden));
  App app{{tmp.path(), tmp / "engine", lib, std::make_shared<Sharer>(lib, "PC"), std::make_shared<Phones>(), Engine{}}};

  // Amend runs its change under the library lock: it stands in for a slow disk write.
  std::promise<void> inLibrary, release;
  auto write = std::async(std::launch::async, [&] {
    (void)lib->amend("p1", [&, gate = release.get_future().share()](Book&) {
      inLibrary.set_value();
      gate.wait();
      return false;
    });
  });
  ASSERT_TRUE(test::readyWithin(inLibrary.get_future())) << "the amend never ran";
  std::atomic<pid_t> pollThread{0};
  auto poll = std::async(std::launch::async, [&] {
    pollThread = gettid();
    return app.stateDocument();
  });
  const bool pollBlocked = test::waitFor([&] { return pollThread != 0 && blockedOnALock(pollThread); });

  // The bound only keeps a board held behind the poll from hanging the run.
  auto board = std::async(std::launch::async, [&] {
    app.board().setIntake("b1", JobStatus{JobState::kPreparing, 0, "Getting the audio ready", "T"});
  });
  const bool written = board.wait_for(30s) == std::future_status::ready;
  release.set_value();
  write.get();
  board.get();
  EXPECT_TRUE(pollBlocked) << "the poll never waited for the library lock";
  EXPECT_TRUE(written) << "the board waited for the library behind the poll";
  const std::string doc = poll.get();
  EXPECT_NE(doc.find(R"("title":"Walden")"), std::string::npos) << doc;
}

}  // namespace
}  // namespace tv
