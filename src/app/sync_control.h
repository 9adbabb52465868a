// SyncControl: the sync life of each book and its transitions, with the book's record on the
// job board that goes with each:
//
//   (none) --queue--> waiting --begin--> running --commit--> saving --settle, end--> (none)
//   waiting --stop--> stopped (the record stays "waiting" so that a retry queues no second
//                     run; its queued run ends at once) --resume--> waiting
//   running --stop--> cancelled (the run's stop fires and its record goes; the run then ends
//                     storing nothing)
//   any    --remove--> (none): a running run is cancelled, the record goes.
//
// A run is known by its number, so that a run that ends drops only its own entry and not that
// of a run of the same book started after a removal.
//
// Threads: any. mu_ guards every table here. It is taken after App's lock and before the job
// board's lock (a transition changes the board in the same step), and never while the library
// lock is held, a tool runs or the queue is waited on. Its count of holds tells the state
// document that the places in line may have changed.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/counted_mutex.h"
#include "app/job_board.h"
#include "app/queue_line.h"
#include "base/mutex.h"

namespace tv {

class SyncControl {
 public:
  // A sync queued takes its place in line from tickets, shared with the intake batches.
  SyncControl(JobBoard& board, LineTickets& tickets) : board_(board), tickets_(tickets) {}
  SyncControl(const SyncControl&) = delete;
  SyncControl& operator=(const SyncControl&) = delete;

  // A book's sync is queued: "waiting" on the board, last in line. False (and nothing changes)
  // when the book has a record other than "failed": then its run is queued already.
  bool queue(const std::string& pairId) EXCLUDES(mu_);

  // The start of a queued run: its number and the stop that cancels it; nullopt when the book
  // was stopped while it waited (its record then goes).
  struct Run {
    std::uint64_t number = 0;
    std::stop_token stop;
  };
  std::optional<Run> begin(const std::string& pairId) EXCLUDES(mu_);
  // A running run's progress (stop is the run's): its record becomes s, unless the run was
  // cancelled.
  // speed, when above 0, is the audio seconds the run gets through in a second so far.
  void report(const std::string& pairId, const std::stop_token& stop, JobStatus s, double speed = 0) EXCLUDES(mu_);
  // The point after which a run can no longer be stopped: false when it was cancelled already;
  // otherwise a stop that comes later finds nothing running.
  bool commit(const std::string& pairId, const Run& run) EXCLUDES(mu_);
  // The end of a run on the board: its record goes unless the run was cancelled (the record
  // then belongs to the canceller, or to a new run).
  void settle(const std::string& pairId, const Run& run) EXCLUDES(mu_);
  // The end of a run, whatever its outcome: its entry goes.
  void end(const std::string& pairId, const Run& run) EXCLUDES(mu_);

  // What a stop found: a running run (now cancelled, its record gone), a waiting one (now
  // stopped), or nothing to stop (no sync, or one saving what it has done).
  enum class Stopped { kNothing, kRunning, kWaiting };
  Stopped stop(const std::string& pairId) EXCLUDES(mu_);
  // A stopped book that still waits in the queue runs there again.
  void resume(const std::string& pairId) EXCLUDES(mu_);
  // The book is gone (removed, or never found by its run): its run is cancelled and every
  // trace of it goes, its record included.
  void forget(const std::string& pairId) EXCLUDES(mu_);

  // The board's records of pairIds, with the place in line of each (1 is the next to run, 0
  // for a book not waiting or stopped), read in one step.
  // With them, the line as a whole: the book whose run is under way (empty when none), how
  // many runs have begun since the line was last empty (that one included), and the speed of
  // the running sync once measured, or else of the last sync measured since start-up (0 before
  // any: the time of the whole line is then unknown). Each waiting book's ticket is there too,
  // for places among the preparations waiting beside them.
  struct View {
    JobBoard::View board;
    std::vector<std::size_t> places;
    std::vector<std::uint64_t> tickets;
    std::string running;
    std::size_t begun = 0;
    double speed = 0;
  };
  View view(const std::vector<std::string>& pairIds) const EXCLUDES(mu_);
  // Holds so far that may have changed what view shows, the board's included.
  std::uint64_t changes() const EXCLUDES(mu_);

 private:
  JobBoard& board_;
  LineTickets& tickets_;
  mutable CountedMutex mu_;
  // The stop source of each running run, by the run's number.
  struct Running {
    std::uint64_t number = 0;
    std::stop_source source;
  };
  std::unordered_map<std::string, Running> running_ GUARDED_BY(mu_);
  std::uint64_t runs_ GUARDED_BY(mu_) = 0;
  // The line ticket of each waiting sync, for its place in line; dropped when its run starts.
  std::unordered_map<std::string, std::uint64_t> waiting_ GUARDED_BY(mu_);
  // Books whose sync was stopped while it waited.
  std::unordered_set<std::string> stopped_ GUARDED_BY(mu_);
  // Runs begun since nothing ran or waited, and the latest measured speed (see View).
  std::size_t begun_ GUARDED_BY(mu_) = 0;
  double speed_ GUARDED_BY(mu_) = 0;
  // True when nothing runs and nothing waits that has not been stopped.
  bool lineEmpty() const REQUIRES(mu_);
};

}  // namespace tv
