// The threads that serve one server's connections, and the waiter where idle connections are
// parked between requests.
//
// A connection that waits for its client's next request (or its first) holds no thread: it is
// armed in the waiter under its key. Free workers wait in the waiter together; the one woken
// for a ready connection calls serve with its key, which answers the requests the client has
// sent and then parks the connection again (or closes it) before it returns, and the worker
// goes back to the waiter. A worker that finds another connection ready does not sleep in
// between, so connections kept busy by their clients share a few threads without a switch per
// request.
//
// A handler may block for an hour (a slow phone downloading an audiobook), so no connection
// may wait long for a thread while every worker is in a handler. While no worker is free, the
// watcher thread looks every kStarvedTick whether a connection is ready (SocketWaiter::pending),
// and starts another worker: at once while there are fewer than a quarter of the processors
// (more work than workers), and past that when no worker has come back to the waiter for
// kStuckLooks looks (each stuck in a handler, or in a send to a client that reads slowly), up to
// maxThreads, which the server sets above its cap on connections, so a ready connection always
// gets one within a few ticks. Free workers beyond kKeptFree end after linger without a ready
// connection. (Starting a spare for every connection taken, the simple rule, measured no better
// than a thread per connection: a spare asleep in the waiter takes each connection as it
// becomes ready, and the worker that has just answered finds nothing and sleeps.)
//
// Threads: every member may be called from any thread; serve runs on the workers, once per
// ready key at a time (a key is not armed again before its serve has armed it). mu_ guards
// the threads and the watcher's sleep; free_, taken_ and watcherAsleep_ are atomics read and
// changed without it on the path of every request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/socket_waiter.h"

namespace tv::http {

class Workers {
 public:
  using Key = platform::SocketWaiter::Key;
  static constexpr std::size_t kKeptFree = 2;
  static constexpr std::chrono::milliseconds kStarvedTick{2};
  static constexpr int kStuckLooks = 2;

  // serve must not throw, and must arm or forget the key's socket before it returns.
  Workers(std::unique_ptr<platform::SocketWaiter> waiter, std::size_t maxThreads, std::chrono::milliseconds linger,
          std::function<void(Key)> serve);
  // Stops (see stop).
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Makes sure a connection parked now will be served: the first worker and the watcher are
  // started, and the watcher looks while no worker is free. Fails when the system refuses
  // the first threads, or on stop.
  [[nodiscard]] Status ready() EXCLUDES(mu_);
  // Parks s under key until it is readable (see SocketWaiter::arm).
  [[nodiscard]] Status arm(platform::NativeSocket s, Key key) { return waiter_->arm(s, key); }
  // Before s is closed.
  void forget(platform::NativeSocket s) { waiter_->forget(s); }
  // Ends s's blocking calls and wakes it when parked (SocketWaiter::shutDown).
  void shutDown(platform::NativeSocket s) { waiter_->shutDown(s); }
  // Starts no more workers, ends the waits of the free ones, and joins every thread (so it
  // waits for the serves under way: end their connections first). Parked connections stay
  // armed and are not served again.
  void stop() EXCLUDES(mu_);

 private:
  // Starts a worker counted free from the start. Fails at the cap, on stop, or when the
  // system refuses a thread.
  Status start() REQUIRES(mu_);
  void run(std::uint64_t self) EXCLUDES(mu_);
  // Whether this free worker, idle for linger, is one too many and has ended its part (its
  // thread handed over to be joined).
  bool retire(std::uint64_t self) EXCLUDES(mu_);
  // The watcher thread's loop.
  void watch() EXCLUDES(mu_);
  // No worker is free: the watcher must look.
  void wakeWatcher() EXCLUDES(mu_);

  const std::unique_ptr<platform::SocketWaiter> waiter_;
  const std::size_t maxThreads_;
  const std::size_t busyLimit_;  // workers started for the load alone, at most (a quarter of the processors)
  const std::chrono::milliseconds linger_;
  const std::function<void(Key)> serve_;

  std::atomic<std::size_t> free_{0};        // workers in (or on their way back to) the waiter
  std::atomic<std::uint64_t> taken_{0};     // ready connections taken by workers, ever
  std::atomic<bool> watcherAsleep_{false};  // set (then free_ looked at) before the watcher sleeps
  Mutex mu_;                                // guards everything below
  std::condition_variable_any changed_;     // the watcher's sleep
  std::map<std::uint64_t, std::jthread> threads_ GUARDED_BY(mu_);
  // The last worker that retired, joined by the next one that does (or by stop): one thread at
  // most is left to join, and no thread joins itself.
  std::jthread retired_ GUARDED_BY(mu_);
  std::jthread watcher_ GUARDED_BY(mu_);
  std::uint64_t nextWorker_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace tv::http
