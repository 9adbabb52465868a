// The single work queue: a bounded first-in, first-out queue of work items and the one worker
// that runs them, one at a time, in queue order. A producer that finds the queue full waits
// until the worker has taken an item; nothing is ever dropped.
//
// Threads: push may be called from any thread; the worker is one std::jthread owned by the
// queue. mu_ guards items_. The worker holds no lock while an item runs. An item should report
// its own faults; an exception that still leaves one is logged and the worker goes on with the
// next item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"

namespace tv {

// A self-contained unit of work: it carries the values it needs and reports its own outcome
// through the job board and the library.
using WorkItem = std::function<void()>;

class WorkQueue {
 public:
  static constexpr std::size_t kCapacity = 100;

  explicit WorkQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  // Stops the worker after the item it is running (the program itself never does).
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Appends item, waiting while the queue is full. An item that queues further work (a
  // preparation queueing its sync) runs on the worker itself, which cannot wait for itself:
  // such a push goes over the capacity instead of hanging the queue for ever.
  void push(WorkItem item) EXCLUDES(mu_);
  // Starts the worker thread, or fails when the system refuses a thread. Called once.
  Status startWorker() EXCLUDES(mu_);
  std::size_t size() const EXCLUDES(mu_);

 private:
  void work(std::stop_token stop) EXCLUDES(mu_);

  const std::size_t capacity_;
  mutable Mutex mu_;  // guards items_ and workerId_
  std::condition_variable_any notEmpty_;
  std::condition_variable_any notFull_;
  std::deque<WorkItem> items_ GUARDED_BY(mu_);
  std::jthread worker_;
  std::thread::id workerId_ GUARDED_BY(mu_);
};

}  // namespace tv
