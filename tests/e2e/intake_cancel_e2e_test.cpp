// Giving up on a batch (DELETE /api/upload?batch=ID) while its preparation joins the parts or
// waits in the queue: FFmpeg dies, the folder and the board record go, nothing is filed.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

using test::namesIn;
using namespace std::chrono_literals;

class CancelUploadE2E : public test::IntakeE2E {
 protected:
  test::CurlAnswer cancel(const std::string& batch) {
    return test::curl("-X DELETE -H 'Origin: " + test::kControl + "' '" + test::kControl +
                      "/api/upload?batch=" + batch + "'");
  }
  // FFmpeg as the program runs it, except that the join (its output is joined.m4a) writes its
  // pid and hangs until it is killed.
  std::filesystem::path hangingJoin() {
    return test::shellTool(tmp / "ffmpeg", "case \"$*\" in *joined.m4a*) echo $$ > '" + (tmp / "join-pid").string() +
                                               "'; exec sleep 600;; esac\nexec '" TV_FFMPEG "' \"$@\"");
  }
  int joinPid() {
    int pid = 0;
    std::istringstream(test::readAll(tmp / "join-pid")) >> pid;
    return pid;
  }
};

TEST_F(CancelUploadE2E, CancelDuringTheJoinKillsFFmpegAndLeavesNothing) {
  startWithEngine(hangingJoin());
  uploadAll("b1", {{"Book.epub", epub("book.epub", "Cancelled", "Ada")},
                   {"Part 1.mp3", tones("p1.mp3", 1, {})},
                   {"Part 2.mp3", tones("p2.mp3", 1, {})}});
  // A second batch behind it in the queue, cancelled before its turn.
  uploadAll("b2", {{"Book.epub", epub("book2.epub", "Queued", "Ada")}, {"Part 1.mp3", tones("q1.mp3", 1, {})}});
  ASSERT_EQ(add("b1").status, 200);
  ASSERT_EQ(add("b2").status, 200);
  ASSERT_TRUE(waitUntil([&] { return joinPid() > 0; })) << program->err();
  const int pid = joinPid();

  const auto queued = cancel("b2");
  EXPECT_EQ(queued.status, 204);
  EXPECT_FALSE(std::filesystem::exists(incoming() / "b2"));
  const auto running = cancel("b1");
  EXPECT_EQ(running.status, 204);
  EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; })) << "the join is killed";
  EXPECT_TRUE(waitUntil([&] { return preparing().empty() && namesIn(incoming()).empty(); })) << state().dump();
  EXPECT_TRUE(books().empty()) << "nothing is filed";
  EXPECT_TRUE(state()["outcomes"].empty()) << state().dump();

  // The worker is free again at once: a new batch is prepared and filed, its outcome shown.
  uploadAll("b3", {{"Book.epub", epub("book3.epub", "After", "Ada")}, {"One.mp3", tones("o.mp3", 1, {})}});
  ASSERT_EQ(add("b3").status, 200);
  ASSERT_TRUE(waitUntil([&] { return books().size() == 1; })) << state().dump();
  EXPECT_EQ(state()["outcomes"], Json::parse(R"({"b3":"added"})"));
  EXPECT_EQ(namesIn(incoming()), std::vector<std::string>{});
}

TEST_F(CancelUploadE2E, BatchAddedTwiceIsPreparedOnceAndItsCancelStillKillsTheJoin) {
  startWithEngine(hangingJoin());
  uploadAll("b1", {{"Book.epub", epub("book.epub", "Twice", "Ada")},
                   {"Part 1.mp3", tones("p1.mp3", 1, {})},
                   {"Part 2.mp3", tones("p2.mp3", 1, {})}});
  ASSERT_EQ(add("b1").status, 200);
  ASSERT_TRUE(waitUntil([&] { return joinPid() > 0; })) << program->err();
  const int pid = joinPid();
  // A repeated add (a page sending again) while the first is being prepared.
  const auto again = add("b1");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, "{\"batch\":\"b1\"}\n");
  const auto board = preparing();
  ASSERT_EQ(board.size(), 1u) << board.dump();
  EXPECT_EQ(board[0]["batch"], "b1");

  EXPECT_EQ(cancel("b1").status, 204);
  const bool killed = waitUntil([&] { return ::kill(pid, 0) != 0; });
  if (!killed) ::kill(pid, SIGKILL);  // it would hold the worker for ten minutes
  ASSERT_TRUE(killed) << "the one running join is killed";
  // A batch behind it is filed: by then a second preparation of b1 would have run.
  uploadAll("b2", {{"Book.epub", epub("book2.epub", "After", "Ada")}, {"One.mp3", tones("o.mp3", 1, {})}});
  ASSERT_EQ(add("b2").status, 200);
  ASSERT_TRUE(waitUntil([&] { return books().size() == 1; })) << state().dump();
  EXPECT_EQ(joinPid(), pid) << "b1 was joined once";
  EXPECT_TRUE(waitUntil([&] { return preparing().empty() && namesIn(incoming()).empty(); })) << state().dump();
  EXPECT_EQ(state()["outcomes"], Json::parse(R"({"b2":"added"})"));
}

TEST_F(CancelUploadE2E, AnyBatchAnswers204AndLateFilesAreDeleted) {
  start();
  for (const char* batch : {"neverSeen", "b1"}) EXPECT_EQ(cancel(batch).status, 204) << batch;
  EXPECT_EQ(cancel("a.b").status, 400);
  // A file of a cancelled batch that arrives afterwards is not kept, and the batch cannot be added.
  const auto a = upload("b1", "Part 1.mp3", text("late.mp3", "bytes"));
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_FALSE(std::filesystem::exists(incoming() / "b1"));
  EXPECT_EQ(state()["platform"], "linux");
}

}  // namespace
}  // namespace tv
