// A bounded wait for tests: polls a condition until it holds or a generous limit passes, so that
// a fault shows as a failed assertion with a message instead of a run hung until ctest's
// timeout. The limit is a guard, not a timing: a healthy run meets the condition long before.
//   ASSERT_TRUE(tv::test::waitFor([&] { return done; })) << "what never happened";
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tv::test {

inline constexpr std::chrono::seconds kWaitLimit{30};

// True as soon as done() holds; false when limit passed first. done() runs on the caller's
// thread every `every` (make it longer when done() is costly, say a request), and once more
// after the limit, so a condition met at the last moment still counts.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
                    std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// True when the future is ready within limit (the work it stands for ended).
template <typename Future>
bool readyWithin(const Future& f, std::chrono::milliseconds limit = kWaitLimit) {
  return f.wait_for(limit) == std::future_status::ready;
}

}  // namespace tv::test
