// A failure guard for the waits of a test that, when the code under test is at fault, would
// never end: a run whose child is never killed, a loop that ignores its stop request. Were
// such a test left to hang, it would fail only at CTest's time-out, without a word of what it
// waited for. The guard is a bound, not a timing test: give it a limit far above any real run
// (tens of seconds), so that only a wait that never ends reaches it.
//
// A thread stuck in the code under test cannot be unwound, so on expiry the guard writes its
// message and the running test's name to standard error and ends the test program with status
// 1 (CTest runs each test case as a program of its own). Safe to use from any thread; its
// members are guarded by mu_.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

namespace tv::test {

class Deadline {
 public:
  Deadline(std::chrono::seconds limit, std::string waitingFor,
           std::source_location where = std::source_location::current())
      : watcher_([this, limit, waitingFor = std::move(waitingFor), where] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
          const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
          std::fprintf(stderr, "%s:%u: Failure\n%s%s%s: still waiting after %lld s for %s\n", where.file_name(),
                       static_cast<unsigned>(where.line()), info ? info->test_suite_name() : "", info ? "." : "",
                       info ? info->name() : "", static_cast<long long>(limit.count()), waitingFor.c_str());
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mu_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once the members above exist
};

}  // namespace tv::test
