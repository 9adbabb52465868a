#include "app/sync_control.h"

namespace tv {

bool SyncControl::queue(const std::string& pairId) {
  MutexLock lock(mu_);
  if (!board_.queueBook(pairId)) return false;
  // A new stretch of work: "Syncing 1 of N" counts from here.
  if (lineEmpty()) begun_ = 0;
  waiting_.insert_or_assign(pairId, tickets_.next());
  return true;
}

std::optional<SyncControl::Run> SyncControl::begin(const std::string& pairId) {
  MutexLock lock(mu_);
  waiting_.erase(pairId);
  // Stopped while it waited: the stop has stored its error, and the run ends here.
  if (stopped_.erase(pairId) != 0) {
    board_.removeBook(pairId);
    return std::nullopt;
  }
  ++begun_;
  Running& r = running_.insert_or_assign(pairId, Running{++runs_, std::stop_source{}}).first->second;
  return Run{r.number, r.source.get_token()};
}

void SyncControl::report(const std::string& pairId, const std::stop_token& stop, JobStatus s, double speed) {
  MutexLock lock(mu_);
  // The removal fires the cancellation under this lock and then clears the board: a report
  // that comes after it must not bring the record back.
  if (stop.stop_requested()) return;
  if (speed > 0) speed_ = speed;
  board_.setBook(pairId, std::move(s));
}

bool SyncControl::commit(const std::string& pairId, const Run& run) {
  MutexLock lock(mu_);
  if (run.stop.stop_requested()) return false;
  if (auto it = running_.find(pairId); it != running_.end() && it->second.number == run.number) running_.erase(it);
  return true;
}

void SyncControl::settle(const std::string& pairId, const Run& run) {
  MutexLock lock(mu_);
  if (!run.stop.stop_requested()) board_.removeBook(pairId);
}

void SyncControl::end(const std::string& pairId, const Run& run) {
  MutexLock lock(mu_);
  if (auto it = running_.find(pairId); it != running_.end() && it->second.number == run.number) running_.erase(it);
}

SyncControl::Stopped SyncControl::stop(const std::string& pairId) {
  MutexLock lock(mu_);
  if (auto it = running_.find(pairId); it != running_.end()) {
    // Running: the run ends on the cancellation and stores nothing itself.
    it->second.source.request_stop();
    board_.removeBook(pairId);
    return Stopped::kRunning;
  }
  if (waiting_.contains(pairId)) {
    // Waiting: the record stays so that a retry does not queue a second run beside it.
    stopped_.insert(pairId);
    return Stopped::kWaiting;
  }
  return Stopped::kNothing;
}

void SyncControl::resume(const std::string& pairId) {
  MutexLock lock(mu_);
  stopped_.erase(pairId);
}

void SyncControl::forget(const std::string& pairId) {
  MutexLock lock(mu_);
  if (auto it = running_.find(pairId); it != running_.end()) it->second.source.request_stop();
  board_.removeBook(pairId);
  waiting_.erase(pairId);
  stopped_.erase(pairId);
}

// The places follow the order the syncs were queued in; a book stopped while it waits has left
// the line.
SyncControl::View SyncControl::view(const std::vector<std::string>& pairIds) const {
  View v;
  CountedMutex::QuietLock lock(mu_);  // a poll changes nothing
  v.board = board_.view(pairIds);
  v.tickets.assign(pairIds.size(), 0);
  for (std::size_t i = 0; i < pairIds.size(); ++i) {
    const auto& status = v.board.books[i];
    if (!status || status->state != JobState::kWaiting || stopped_.contains(pairIds[i])) continue;
    if (auto q = waiting_.find(pairIds[i]); q != waiting_.end()) v.tickets[i] = q->second;
  }
  v.places = linePlaces(v.tickets);
  if (!running_.empty()) v.running = running_.begin()->first;
  v.begun = begun_;
  v.speed = speed_;
  return v;
}

bool SyncControl::lineEmpty() const {
  if (!running_.empty()) return false;
  for (const auto& [pairId, ticket] : waiting_) {
    if (!stopped_.contains(pairId)) return false;
  }
  return true;
}

std::uint64_t SyncControl::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds() + board_.changes();
}

}  // namespace tv
