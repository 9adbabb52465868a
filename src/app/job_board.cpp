/*
 * Keeps job records in two maps and one optional slot behind a single mutex, and hands out copies,
 * so no caller holds a reference into a table once the lock is released. queueBook and startEngine
 * check and store under one hold, so of two simultaneous callers only one gets true.
 */
#include "app/job_board.h"

namespace tv {

namespace {

// The caller must hold mu_ for as long as the copy is being made.
std::optional<JobStatus> find(const std::unordered_map<std::string, JobStatus>& table, const std::string& key) {
  if (auto it = table.find(key); it != table.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::optional<JobStatus> JobBoard::book(const std::string& pairId) const {
  MutexLock lock(mu_);
  return find(books_, pairId);
}

void JobBoard::setBook(const std::string& pairId, JobStatus s) {
  MutexLock lock(mu_);
  books_.insert_or_assign(pairId, std::move(s));
}

void JobBoard::removeBook(const std::string& pairId) {
  MutexLock lock(mu_);
  books_.erase(pairId);
}

bool JobBoard::queueBook(const std::string& pairId) {
  MutexLock lock(mu_);
  // A failed record is overwritten, its message included, so a book can be queued again after a
  // failure.
  if (auto it = books_.find(pairId); it != books_.end() && it->second.state != JobState::kFailed) return false;
  books_.insert_or_assign(pairId, JobStatus{JobState::kWaiting, 0, "", ""});
  return true;
}

std::optional<JobStatus> JobBoard::intake(const std::string& batch) const {
  MutexLock lock(mu_);
  return find(intake_, batch);
}

void JobBoard::setIntake(const std::string& batch, JobStatus s) {
  MutexLock lock(mu_);
  intake_.insert_or_assign(batch, std::move(s));
}

void JobBoard::removeIntake(const std::string& batch) {
  MutexLock lock(mu_);
  intake_.erase(batch);
}

std::optional<JobStatus> JobBoard::engine() const {
  MutexLock lock(mu_);
  return engine_;
}

bool JobBoard::startEngine() {
  MutexLock lock(mu_);
  if (engine_ && engine_->state == JobState::kDownloading) return false;
  engine_ = JobStatus{JobState::kDownloading, 0, "", ""};
  return true;
}

void JobBoard::engineProgress(std::string message, double fraction) {
  MutexLock lock(mu_);
  // Progress arriving after the record was cleared is dropped; storing it would bring a finished
  // installation back.
  if (!engine_) return;
  engine_->progress = fraction;
  engine_->message = std::move(message);
}

void JobBoard::setEngine(std::optional<JobStatus> s) {
  MutexLock lock(mu_);
  engine_ = std::move(s);
}

JobBoard::View JobBoard::view(const std::vector<std::string>& pairIds) const {
  View v;
  v.books.reserve(pairIds.size());
  CountedMutex::QuietLock lock(mu_);  // a poll changes nothing
  // One entry is pushed per id, missing ones included, so books[i] belongs to pairIds[i].
  for (const std::string& pairId : pairIds) v.books.push_back(find(books_, pairId));
  // The batches come in the hash map's order, which is unspecified.
  v.intake.assign(intake_.begin(), intake_.end());
  v.engine = engine_;
  return v;
}

std::uint64_t JobBoard::changes() const {
  // A counted hold here would make each question about changes look like a change.
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

}  // namespace tv
