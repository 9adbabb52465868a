// CountedMutex: the application lock, counting every hold that may have changed what it guards,
// so that the state document can tell when what it shows of those fields may be new without
// each change site having to say so.
//
// Every release of a plain hold (MutexLock on the mutex itself) counts, whether the holder
// changed anything or only read: a read costs at most one needless rebuild of the document.
// Holds that only read and happen on every poll take it through QuietLock, which counts nothing.
//
// Threads: as std::mutex. The count is guarded by the mutex itself: read it while holding it.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/thread_safety.h"

namespace tv {

class CAPABILITY("mutex") CountedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() RELEASE() {
    ++holds_;
    mu_.unlock();
  }

  // The same lock, held from construction to destruction, for a hold that changes nothing.
  class SCOPED_CAPABILITY QuietLock {
   public:
    explicit QuietLock(CountedMutex& m) ACQUIRE(m) : m_(m) { m_.mu_.lock(); }
    ~QuietLock() RELEASE() { m_.mu_.unlock(); }
    QuietLock(const QuietLock&) = delete;
    QuietLock& operator=(const QuietLock&) = delete;

   private:
    CountedMutex& m_;
  };

  // Plain holds released so far.
  std::uint64_t holds() const REQUIRES(this) { return holds_; }

 private:
  std::mutex mu_;
  std::uint64_t holds_ GUARDED_BY(this) = 0;
};

}  // namespace tv
