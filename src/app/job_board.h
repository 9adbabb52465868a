// JobBoard: the jobs under way as the control page shows them, kept apart by what each job is
// about: the sync of a book (keyed by its pair id), the preparation of an upload batch (keyed
// by its batch id) and the one engine installation. A batch id and a pair id never meet: a
// record of one kind cannot hide, replace or remove a record of the other.
//
// Threads: any. mu_ guards the three tables. It is held only while a record is copied in or
// out, and taken last: after App's lock (the sync control's), never before it, and never while
// the library lock is taken. Its count of holds tells the state document that the board may
// have changed (see CountedMutex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/counted_mutex.h"
#include "app/job_status.h"
#include "base/mutex.h"

namespace tv {

class JobBoard {
 public:
  // The record of a book's sync, stored (replacing any), or taken away.
  std::optional<JobStatus> book(const std::string& pairId) const EXCLUDES(mu_);
  void setBook(const std::string& pairId, JobStatus s) EXCLUDES(mu_);
  void removeBook(const std::string& pairId) EXCLUDES(mu_);
  // Stores "waiting" for the book unless it has a record other than "failed"; true when it did.
  bool queueBook(const std::string& pairId) EXCLUDES(mu_);

  // The record of an upload batch's preparation.
  std::optional<JobStatus> intake(const std::string& batch) const EXCLUDES(mu_);
  void setIntake(const std::string& batch, JobStatus s) EXCLUDES(mu_);
  void removeIntake(const std::string& batch) EXCLUDES(mu_);

  // The engine installation's record: started ("downloading") unless one is downloading
  // already (false then); its progress, shown only while it has a record; its end (nullopt
  // after a success, "failed" with the text otherwise).
  std::optional<JobStatus> engine() const EXCLUDES(mu_);
  bool startEngine() EXCLUDES(mu_);
  void engineProgress(std::string message, double fraction) EXCLUDES(mu_);
  void setEngine(std::optional<JobStatus> s) EXCLUDES(mu_);

  // What the state document shows of the board: the record of each pair id asked for (nullopt
  // where there is none), every intake record with its batch, and the engine's record.
  struct View {
    std::vector<std::optional<JobStatus>> books;
    std::vector<std::pair<std::string, JobStatus>> intake;
    std::optional<JobStatus> engine;
  };
  View view(const std::vector<std::string>& pairIds) const EXCLUDES(mu_);
  // Holds so far that may have changed the board; a view counts none.
  std::uint64_t changes() const EXCLUDES(mu_);

 private:
  mutable CountedMutex mu_;
  std::unordered_map<std::string, JobStatus> books_ GUARDED_BY(mu_);
  std::unordered_map<std::string, JobStatus> intake_ GUARDED_BY(mu_);
  std::optional<JobStatus> engine_ GUARDED_BY(mu_);
};

}  // namespace tv
