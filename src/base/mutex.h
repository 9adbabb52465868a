// Mutex and MutexLock: std::mutex and a scoped hold of it, annotated so that clang's thread
// safety analysis checks every GUARDED_BY field and REQUIRES function against the holds it can
// see (base/thread_safety.h). std::lock_guard and std::unique_lock carry no annotations, so a
// field guarded by one of these is reached through MutexLock (or another annotated hold, such
// as CountedMutex::QuietLock), never through them.
//
// Waiting: MutexLock is BasicLockable, so a std::condition_variable_any waits on it directly;
// the analysis treats the wait as keeping the mutex held, which it is once the wait returns.
//
// Threads: as std::mutex.
#pragma once

#include <mutex>

#include "base/thread_safety.h"

namespace tv {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a mutex from construction to destruction. M is Mutex or another annotated mutex type
// with lock() and unlock() (the application's CountedMutex); the type is deduced from the
// argument: `MutexLock lock(mu_);`.
template <class M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back for a while, and takes it again (std::condition_variable_any does both
  // while it waits). Destruction gives it back only when held.
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  M& mu_;
  bool held_ = true;
};

}  // namespace tv
