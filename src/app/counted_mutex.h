// CountedMutex: the application lock, counting every hold that may have changed what it guards,
// so that the state document can tell when what it shows of those fields may be new without
// each change site having to say so.
//
// Every release of a plain hold (lock_guard on the mutex itself) counts, whether the holder
// changed anything or only read: a read costs at most one needless rebuild of the document.
// Holds that only read and happen on every poll take it through quiet(), which counts nothing.
//
// Threads: as std::mutex. The count is guarded by the mutex itself: read it while holding it.
#pragma once

#include <cstdint>
#include <mutex>

namespace tv {

class CountedMutex {
 public:
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() {
    ++holds_;
    mu_.unlock();
  }

  // The same lock for a hold that changes nothing.
  class Quiet {
   public:
    explicit Quiet(CountedMutex& m) : m_(m) {}
    void lock() { m_.mu_.lock(); }
    void unlock() { m_.mu_.unlock(); }

   private:
    CountedMutex& m_;
  };
  Quiet quiet() { return Quiet(*this); }

  // Plain holds released so far. Requires the mutex held.
  std::uint64_t holds() const { return holds_; }

 private:
  std::mutex mu_;
  std::uint64_t holds_ = 0;
};

}  // namespace tv
