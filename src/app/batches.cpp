/*
 * Moves a batch through accept, start and finish, while cancel may come at any of these stages,
 * even before accept. The stop source made by accept ties them together: start hands out its
 * token, cancel fires it and finish drops it. The three readers take a quiet lock, so that polling
 * them does not itself look like a change.
 */
#include "app/batches.h"

namespace tv {

void Batches::cancel(const std::string& batch) {
  MutexLock lock(mu_);
  cancelled_.insert(batch);
  if (auto it = stops_.find(batch); it != stops_.end()) it->second.request_stop();
  waiting_.erase(batch);
  board_.removeIntake(batch);
}

bool Batches::cancelled(const std::string& batch) const {
  MutexLock lock(mu_);
  return cancelled_.contains(batch);
}

Batches::Accepted Batches::accept(const std::string& batch, JobStatus record) {
  MutexLock lock(mu_);
  // Asked before the repeat: a cancelled batch whose stop source still stands must be answered
  // kCancelled.
  if (cancelled_.contains(batch)) return Accepted::kCancelled;
  if (stops_.contains(batch)) return Accepted::kRepeated;
  board_.setIntake(batch, std::move(record));
  stops_.insert_or_assign(batch, std::stop_source{});
  waiting_.insert_or_assign(batch, tickets_.next());
  return Accepted::kFirst;
}

Batches::Start Batches::start(const std::string& batch) {
  Start s;
  MutexLock lock(mu_);
  waiting_.erase(batch);
  if (auto job = board_.intake(batch)) s.title = job->title;
  if (auto it = stops_.find(batch); it != stops_.end()) s.stop = it->second.get_token();
  return s;
}

void Batches::finish(const std::string& batch, const char* outcome) {
  MutexLock lock(mu_);
  board_.removeIntake(batch);
  stops_.erase(batch);
  waiting_.erase(batch);
  if (outcome == nullptr) return;
  // The deque gets a batch only when its key is new, so it holds each once; the 33rd batch pushes
  // out the first.
  if (outcomes_.insert_or_assign(batch, outcome).second) outcomeOrder_.push_back(batch);
  while (outcomeOrder_.size() > kOutcomes) {
    outcomes_.erase(outcomeOrder_.front());
    outcomeOrder_.pop_front();
  }
}

std::map<std::string, std::string> Batches::outcomes() const {
  CountedMutex::QuietLock lock(mu_);
  return outcomes_;
}

std::map<std::string, std::uint64_t> Batches::waiting() const {
  CountedMutex::QuietLock lock(mu_);
  return {waiting_.begin(), waiting_.end()};
}

std::uint64_t Batches::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

}  // namespace tv
