// Seams for the Phones tests: a clock the test sets or shifts, and a resolver maker that counts
// its calls so that a test can wait for browse windows to go by instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include "share/phones.h"

namespace tv {
inline void PrintTo(const Phone& p, std::ostream* os) {
  *os << "{" << p.name << ", " << p.host << ":" << p.port << "}";
}
}  // namespace tv

namespace tv::test {

// Real time shifted by an offset the test moves forward or back; safe from any thread.
class ShiftedClock {
 public:
  Phones::Clock::time_point now() const { return Phones::Clock::now() + Phones::Clock::duration(offset_.load()); }
  void shift(Phones::Clock::duration d) { offset_ += d.count(); }
  std::function<Phones::Clock::time_point()> fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<Phones::Clock::duration::rep> offset_{0};
};

// Wraps a resolver maker; every call marks the start of a browse window (or of a retry), and
// the call that starts window n+1 comes only after window n and its consumer have ended.
class CountingMaker {
 public:
  explicit CountingMaker(Phones::ResolverFactory inner) : inner_(std::move(inner)) {}

  Phones::ResolverFactory fn() {
    return [this] {
      {
        std::lock_guard lock(mu_);
        ++calls_;
      }
      cv_.notify_all();
      return inner_();
    };
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits until the maker has been called at least n times in all. A loop that stalls fails
  // the test after a minute, far beyond the windows of any test, instead of hanging it.
  void waitForCalls(int n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::minutes(1), [&] { return calls_ >= n; })) {
      ADD_FAILURE() << "the browse loop made " << calls_ << " resolvers in a minute; waited for " << n;
    }
  }

 private:
  Phones::ResolverFactory inner_;
  std::mutex mu_;  // guards calls_
  std::condition_variable cv_;
  int calls_ = 0;
};

}  // namespace tv::test
