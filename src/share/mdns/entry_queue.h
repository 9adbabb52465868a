// The hand-over point between one browse (the producer) and one consumer of its entries. It
// holds no entries: each put waits until the consumer has taken its entry, or gives up when the
// browse's time is over. The browse closes the queue when it ends; take then gives nullopt.
//
// Threads: one producer (put, close) and one consumer (take) on threads of their own; every
// member may be called concurrently with the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/mutex.h"
#include "share/mdns/service_entry.h"

namespace tv::mdns {

class EntryQueue {
 public:
  // True once the consumer has taken the entry; false when the queue is closed, or stop is
  // requested or the deadline passes first (the entry is then withdrawn).
  bool put(ServiceEntry entry, std::stop_token stop, std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!cv_.wait_until(lock, stop, deadline, [&]() REQUIRES(mu_) { return !slot_ || closed_; }) || closed_) {
      return false;
    }
    slot_ = std::move(entry);
    const std::uint64_t mine = taken_ + 1;
    cv_.notify_all();
    cv_.wait_until(lock, stop, deadline, [&]() REQUIRES(mu_) { return taken_ >= mine || closed_; });
    if (taken_ >= mine) return true;
    slot_.reset();
    return false;
  }

  // The next entry, waiting for it; nullopt once the queue is closed.
  std::optional<ServiceEntry> take() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.wait(lock, [&]() REQUIRES(mu_) { return slot_ || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<ServiceEntry> e = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return e;
  }

  void close() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
    slot_.reset();
    cv_.notify_all();
  }

 private:
  Mutex mu_;  // guards slot_, taken_ and closed_
  std::condition_variable_any cv_;
  std::optional<ServiceEntry> slot_ GUARDED_BY(mu_);  // the entry on offer
  std::uint64_t taken_ GUARDED_BY(mu_) = 0;           // entries the consumer has taken so far
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace tv::mdns
