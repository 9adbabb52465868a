/*
 * Producers and the worker meet at one deque under mu_: push appends at the back and signals
 * notEmpty_, work takes from the front and signals notFull_.
 */
#include "app/work_queue.h"

#include "base/thread.h"
#include "log/log.h"

namespace tv {

WorkQueue::~WorkQueue() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void WorkQueue::push(WorkItem item) {
  MutexLock lock(mu_);
  if (std::this_thread::get_id() != workerId_) {
    notFull_.wait(lock, [&]() REQUIRES(mu_) { return items_.size() < capacity_; });
  }
  items_.push_back(std::move(item));
  notEmpty_.notify_one();
}

Status WorkQueue::startWorker() {
  // Held while the thread starts, so the worker's first lock waits until workerId_ is set and push
  // can recognise it.
  MutexLock lock(mu_);
  auto worker = startThread([this](std::stop_token stop) { work(stop); });
  if (!worker) return fail(worker.error());
  worker_ = std::move(*worker);
  workerId_ = worker_.get_id();
  return {};
}

std::size_t WorkQueue::size() const {
  MutexLock lock(mu_);
  return items_.size();
}

void WorkQueue::work(std::stop_token stop) {
  while (true) {
    WorkItem item;
    {
      MutexLock lock(mu_);
      // After a stop request the wait still returns the predicate's value, so items left in the
      // queue run before the loop ends.
      if (!notEmpty_.wait(lock, stop, [&]() REQUIRES(mu_) { return !items_.empty(); })) return;
      item = std::move(items_.front());
      items_.pop_front();
      notFull_.notify_one();
    }
    try {
      item();
    } catch (...) {
      logError("a work item failed: " + currentExceptionText());
    }
  }
}

}  // namespace tv
