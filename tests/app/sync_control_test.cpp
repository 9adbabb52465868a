// The sync life of a book as a table of transitions: each row runs its steps on a fresh
// control for the book "p" and checks where the book ends: its board record, its place in
// line, whether its last run was cancelled, and what the last queue and stop answered.
#include <gtest/gtest.h>

#include <vector>

#include "app/sync_control.h"

namespace tv {
namespace {

enum class Step { kQueue, kBegin, kReport, kCommit, kSettle, kEnd, kStop, kResume, kForget, kFail };
using Stopped = SyncControl::Stopped;

struct Outcome {
  std::optional<JobState> record;  // the book's record on the board
  std::size_t place = 0;
  bool began = false;                   // the last begin started a run
  bool cancelled = false;               // that run's stop fired
  bool queued = false;                  // what the last queue answered
  Stopped stopped = Stopped::kNothing;  // what the last stop answered
  bool committed = false;               // what the last commit answered
};

Outcome run(const std::vector<Step>& steps) {
  JobBoard board;
  LineTickets tickets;
  SyncControl syncs(board, tickets);
  Outcome out;
  std::optional<SyncControl::Run> run;
  for (Step step : steps) {
    switch (step) {
      case Step::kQueue: out.queued = syncs.queue("p"); break;
      case Step::kBegin:
        run = syncs.begin("p");
        out.began = run.has_value();
        break;
      case Step::kReport: syncs.report("p", run->stop, JobStatus{JobState::kTranscribing, 0.5, "", ""}); break;
      case Step::kCommit: out.committed = syncs.commit("p", *run); break;
      case Step::kSettle: syncs.settle("p", *run); break;
      case Step::kEnd: syncs.end("p", *run); break;
      case Step::kStop: out.stopped = syncs.stop("p"); break;
      case Step::kResume: syncs.resume("p"); break;
      case Step::kForget: syncs.forget("p"); break;
      case Step::kFail: board.setBook("p", JobStatus{JobState::kFailed, 0, "boom", ""}); break;
    }
  }
  if (auto job = board.book("p")) out.record = job->state;
  out.place = syncs.view({"p"}).places[0];
  out.cancelled = run && run->stop.stop_requested();
  return out;
}

TEST(SyncControl, Transitions) {
  using enum Step;
  constexpr auto kW = JobState::kWaiting;
  constexpr auto kT = JobState::kTranscribing;
  struct Case {
    const char* row;
    std::vector<Step> steps;
    std::optional<JobState> record;
    std::size_t place;
    bool began, cancelled;
    Stopped stopped;
  } cases[] = {
      {"queued", {kQueue}, kW, 1, false, false, Stopped::kNothing},
      {"running", {kQueue, kBegin}, kW, 0, true, false, Stopped::kNothing},
      {"running, reported", {kQueue, kBegin, kReport}, kT, 0, true, false, Stopped::kNothing},
      {"done", {kQueue, kBegin, kReport, kCommit, kSettle, kEnd}, std::nullopt, 0, true, false, Stopped::kNothing},
      {"stopped while waiting keeps its record, out of line", {kQueue, kStop}, kW, 0, false, false, Stopped::kWaiting},
      {"stopped while waiting never runs", {kQueue, kStop, kBegin}, std::nullopt, 0, false, false, Stopped::kWaiting},
      {"stopped, resumed, back in line", {kQueue, kStop, kResume}, kW, 1, false, false, Stopped::kWaiting},
      {"stopped, resumed, runs", {kQueue, kStop, kResume, kBegin}, kW, 0, true, false, Stopped::kWaiting},
      {"stopped while running", {kQueue, kBegin, kReport, kStop}, std::nullopt, 0, true, true, Stopped::kRunning},
      {"a report after the stop stores nothing",
       {kQueue, kBegin, kStop, kReport},
       std::nullopt,
       0,
       true,
       true,
       Stopped::kRunning},
      {"a cancelled run's end leaves the board alone",
       {kQueue, kBegin, kStop, kQueue, kSettle, kEnd},
       kW,
       1,
       true,
       true,
       Stopped::kRunning},
      {"too late to stop once committed",
       {kQueue, kBegin, kReport, kCommit, kStop},
       kT,
       0,
       true,
       false,
       Stopped::kNothing},
      {"nothing to stop", {kStop}, std::nullopt, 0, false, false, Stopped::kNothing},
      {"forgotten while waiting", {kQueue, kForget}, std::nullopt, 0, false, false, Stopped::kNothing},
      {"forgotten while running",
       {kQueue, kBegin, kReport, kForget, kReport},
       std::nullopt,
       0,
       true,
       true,
       Stopped::kNothing},
      {"forgotten after a stop while waiting, then queued: runs",
       {kQueue, kStop, kForget, kQueue, kBegin},
       kW,
       0,
       true,
       false,
       Stopped::kWaiting},
  };
  for (const Case& c : cases) {
    const Outcome got = run(c.steps);
    EXPECT_EQ(got.record, c.record) << c.row;
    EXPECT_EQ(got.place, c.place) << c.row;
    EXPECT_EQ(got.began, c.began) << c.row;
    EXPECT_EQ(got.cancelled, c.cancelled) << c.row;
    EXPECT_EQ(got.stopped, c.stopped) << c.row;
  }
}

// A second queue while a run waits or runs adds nothing; after a failure it queues again.
TEST(SyncControl, QueueOnlyWhenNothingIsUnderWay) {
  using enum Step;
  EXPECT_TRUE(run({kQueue}).queued);
  EXPECT_FALSE(run({kQueue, kQueue}).queued);
  EXPECT_FALSE(run({kQueue, kBegin, kReport, kQueue}).queued);
  EXPECT_TRUE(run({kQueue, kBegin, kFail, kQueue}).queued);
  EXPECT_FALSE(run({kQueue, kBegin, kStop, kCommit}).committed) << "a cancelled run cannot commit";
}

// An old run that ends after a new run of the same book began leaves the new run stoppable.
TEST(SyncControl, AnOldRunsEndLeavesTheNewRun) {
  JobBoard board;
  LineTickets tickets;
  SyncControl syncs(board, tickets);
  ASSERT_TRUE(syncs.queue("p"));
  const auto first = syncs.begin("p");
  syncs.forget("p");
  ASSERT_TRUE(syncs.queue("p"));
  const auto second = syncs.begin("p");
  ASSERT_TRUE(first && second);
  syncs.end("p", *first);
  EXPECT_EQ(syncs.stop("p"), Stopped::kRunning);
  EXPECT_TRUE(second->stop.stop_requested());
}

// Places follow the order of queueing, whatever the order the books are asked in.
TEST(SyncControl, PlacesInLineFollowTheQueue) {
  JobBoard board;
  LineTickets tickets;
  SyncControl syncs(board, tickets);
  for (const char* id : {"c", "a", "b", "d"}) ASSERT_TRUE(syncs.queue(id));
  ASSERT_TRUE(syncs.begin("c"));
  ASSERT_EQ(syncs.stop("b"), Stopped::kWaiting);
  const auto view = syncs.view({"a", "b", "c", "d", "x"});
  EXPECT_EQ(view.places, (std::vector<std::size_t>{1, 0, 0, 2, 0}));
  EXPECT_FALSE(view.board.books[4]);
}

// The line as a whole: the running book, the runs begun since the line was last empty, and
// the last speed measured, which outlives its run; tickets shared with another kind of work
// keep one order.
TEST(SyncControl, TheLineAsAWhole) {
  JobBoard board;
  LineTickets tickets;
  SyncControl syncs(board, tickets);
  ASSERT_TRUE(syncs.queue("a"));
  const std::uint64_t between = tickets.next();  // a preparation queued between the two
  ASSERT_TRUE(syncs.queue("b"));
  auto view = syncs.view({"a", "b"});
  EXPECT_EQ(view.running, "");
  EXPECT_EQ(view.speed, 0);
  EXPECT_LT(view.tickets[0], between);
  EXPECT_GT(view.tickets[1], between);

  const auto a = syncs.begin("a");
  ASSERT_TRUE(a);
  syncs.report("a", a->stop, JobStatus{JobState::kTranscribing, 0.01, "", ""});
  EXPECT_EQ(syncs.view({"a"}).speed, 0) << "not measured yet";
  syncs.report("a", a->stop, JobStatus{JobState::kTranscribing, 0.5, "About 3 min left", ""}, 12.5);
  view = syncs.view({"a", "b"});
  EXPECT_EQ(view.running, "a");
  EXPECT_EQ(view.begun, 1u);
  EXPECT_EQ(view.speed, 12.5);
  EXPECT_EQ(view.tickets, (std::vector<std::uint64_t>{0, view.tickets[1]}));
  EXPECT_EQ(view.places, (std::vector<std::size_t>{0, 1}));
  ASSERT_TRUE(syncs.commit("a", *a));
  syncs.settle("a", *a);
  syncs.end("a", *a);

  const auto b = syncs.begin("b");
  ASSERT_TRUE(b);
  view = syncs.view({"b"});
  EXPECT_EQ(view.begun, 2u) << "Syncing 2 of 2";
  EXPECT_EQ(view.speed, 12.5) << "the last speed stands in until this run's is measured";
  syncs.settle("b", *b);
  syncs.end("b", *b);

  ASSERT_TRUE(syncs.queue("c"));
  ASSERT_TRUE(syncs.begin("c"));
  EXPECT_EQ(syncs.view({"c"}).begun, 1u) << "an empty line starts the count again";
}

}  // namespace
}  // namespace tv
