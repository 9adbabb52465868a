#include "http/workers.h"

#include <algorithm>
#include <new>

#include "base/thread.h"
#include "log/log.h"
#include "platform/processors.h"
#include "platform/send_file.h"

namespace tv::http {

namespace {

// Looks with a worker free for this many ticks in a row before the watcher sleeps.
constexpr int kCalmTicks = 500;

}  // namespace

Workers::Workers(std::unique_ptr<platform::SocketWaiter> waiter, std::size_t maxThreads,
                 std::chrono::milliseconds linger, std::function<void(Key)> serve)
    : waiter_(std::move(waiter)),
      maxThreads_(maxThreads),
      busyLimit_(std::max<std::size_t>(1, platform::logicalProcessors() / 4)),
      linger_(linger),
      serve_(std::move(serve)) {}

Workers::~Workers() { stop(); }

Status Workers::ready() {
  {
    MutexLock lock(mu_);
    if (stopping_) return fail("workers: the server is stopping");
    if (!watcher_.joinable()) {
      auto watcher = startThread([this] { watch(); });
      if (!watcher) return fail(watcher.error());
      watcher_ = std::move(*watcher);
    }
    if (threads_.empty()) {
      if (auto started = start(); !started) return started;
    }
  }
  if (free_.load() == 0) wakeWatcher();
  return {};
}

Status Workers::start() {
  if (stopping_) return fail("workers: the server is stopping");
  if (threads_.size() >= maxThreads_) return fail("workers: every thread is busy");
  const std::uint64_t self = nextWorker_++;
  std::map<std::uint64_t, std::jthread>::iterator place;
  try {
    place = threads_.emplace(self, std::jthread()).first;
  } catch (const std::bad_alloc&) {
    return fail("workers: out of memory");
  }
  ++free_;
  // The new worker's retire waits for mu_, so its place holds the thread before it can end.
  auto thread = startThread([this, self] { run(self); });
  if (!thread) {
    --free_;
    threads_.erase(place);
    return fail(thread.error());
  }
  place->second = std::move(*thread);
  return {};
}

void Workers::run(std::uint64_t self) {
  platform::quietBrokenPipes();  // once, rather than around every file sent
  for (;;) {
    const auto woken = waiter_->wait(linger_);
    if (woken.kind == platform::SocketWaiter::Woken::Kind::kClosed) return;
    if (woken.kind == platform::SocketWaiter::Woken::Kind::kTimedOut) {
      if (retire(self)) return;
      continue;
    }
    ++taken_;
    if (free_.fetch_sub(1) == 1) wakeWatcher();
    serve_(woken.key);
    ++free_;
  }
}

void Workers::wakeWatcher() {
  if (!watcherAsleep_.load()) return;
  MutexLock lock(mu_);
  watcherAsleep_ = false;
  changed_.notify_all();
}

void Workers::watch() {
  MutexLock lock(mu_);
  std::uint64_t lastTaken = taken_.load();
  int stuck = 0;  // looks in a row with no worker free and none back since the look before
  for (int calm = 0; !stopping_;) {
    if (free_.load() > 0) {
      stuck = 0;
      if (++calm >= kCalmTicks) {
        // A worker that takes the last free place after this sees the flag and wakes us.
        watcherAsleep_ = true;
        if (free_.load() > 0) changed_.wait(lock, [&]() REQUIRES(mu_) { return stopping_ || !watcherAsleep_; });
        watcherAsleep_ = false;
        calm = 0;
        lastTaken = taken_.load();
        continue;
      }
    } else {
      calm = 0;
      const std::uint64_t taken = taken_.load();
      stuck = taken == lastTaken ? stuck + 1 : 0;
      lastTaken = taken;
      // A connection waits with every worker busy: more work than workers while they are
      // few, and past that only when none has come back for two looks (each stuck in a
      // handler, or in a send to a client that reads slowly).
      if ((threads_.size() < busyLimit_ || stuck >= kStuckLooks) && waiter_->pending()) {
        stuck = 0;
        if (auto started = start(); !started && !stopping_) {
          logEvent("http", "no worker for a ready connection: " + started.error().text());
        }
      }
    }
    changed_.wait_for(lock, kStarvedTick);
  }
}

bool Workers::retire(std::uint64_t self) {
  std::jthread previous;
  {
    MutexLock lock(mu_);
    if (stopping_) return false;
    const auto it = threads_.find(self);
    if (it == threads_.end()) return false;
    std::size_t free = free_.load();
    do {
      if (free <= kKeptFree) return false;
    } while (!free_.compare_exchange_weak(free, free - 1));
    previous = std::move(retired_);
    retired_ = std::move(it->second);
    threads_.erase(it);
  }
  if (previous.joinable()) previous.join();
  return true;
}

void Workers::stop() {
  std::map<std::uint64_t, std::jthread> threads;
  std::jthread retired;
  std::jthread watcher;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
    retired = std::move(retired_);
    watcher = std::move(watcher_);
    changed_.notify_all();
  }
  waiter_->close();
  if (watcher.joinable()) watcher.join();
  for (auto& [id, t] : threads) {
    if (t.joinable()) t.join();
  }
  if (retired.joinable()) retired.join();
}

}  // namespace tv::http
