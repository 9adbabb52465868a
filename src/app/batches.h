// Batches: the upload batches of book intake from their acceptance to the end of their
// preparation: the stop source of each accepted batch, every batch cancelled since start-up,
// and how the latest successful preparations ended ("added" or "exists"), which the state
// document shows so that the page that uploaded a batch can tell its outcome.
//
// Threads: any. mu_ guards the three tables. It is taken before the job board's lock (a batch
// and its board record change in one step) and with no other lock of ours; never while a tool
// runs, a file arrives or the queue is waited on. Its count of holds tells the state document
// that an outcome may be new.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/counted_mutex.h"
#include "app/job_board.h"
#include "app/queue_line.h"
#include "base/mutex.h"

namespace tv {

class Batches {
 public:
  // An accepted batch takes its place in line from tickets, shared with the syncs.
  Batches(JobBoard& board, LineTickets& tickets) : board_(board), tickets_(tickets) {}
  Batches(const Batches&) = delete;
  Batches& operator=(const Batches&) = delete;

  // The user gave up on the batch: its preparation's stop fires and its board record goes.
  // Remembered for good, so that a file of it still arriving is not left behind.
  void cancel(const std::string& batch) EXCLUDES(mu_);
  // True once the batch has been cancelled; its files are then unwanted.
  bool cancelled(const std::string& batch) const EXCLUDES(mu_);

  // The add of a batch: refused when it was cancelled; otherwise the first add puts record on
  // the board and gives the batch its stop source and its ticket in line (it waits until its
  // start), and a repeated add changes nothing.
  enum class Accepted { kCancelled, kFirst, kRepeated };
  Accepted accept(const std::string& batch, JobStatus record) EXCLUDES(mu_);
  // The start of its preparation: the board title and the stop a cancel fires (one never
  // fired for a batch not accepted).
  struct Start {
    std::string title;
    std::stop_token stop;
  };
  Start start(const std::string& batch) EXCLUDES(mu_);
  // The end of its preparation: the board record and the stop source go, and for a success
  // (outcome "added" or "exists", nullptr otherwise) the outcome is kept, the last kOutcomes.
  void finish(const std::string& batch, const char* outcome) EXCLUDES(mu_);

  static constexpr std::size_t kOutcomes = 32;
  // The outcomes kept, by batch; counts no change.
  std::map<std::string, std::string> outcomes() const EXCLUDES(mu_);
  // The line ticket of every batch still waiting for its preparation to start; counts no change.
  std::map<std::string, std::uint64_t> waiting() const EXCLUDES(mu_);
  // Holds so far that may have changed an outcome or the batches waiting.
  std::uint64_t changes() const EXCLUDES(mu_);

 private:
  JobBoard& board_;
  LineTickets& tickets_;
  mutable CountedMutex mu_;
  std::unordered_map<std::string, std::stop_source> stops_ GUARDED_BY(mu_);
  std::unordered_set<std::string> cancelled_ GUARDED_BY(mu_);  // a few bytes each
  std::unordered_map<std::string, std::uint64_t> waiting_ GUARDED_BY(mu_);
  std::map<std::string, std::string> outcomes_ GUARDED_BY(mu_);
  std::deque<std::string> outcomeOrder_ GUARDED_BY(mu_);  // outcomes_'s keys, oldest first
};

}  // namespace tv
