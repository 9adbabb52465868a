// Threads that never take the program down: starting one is an error value (the system may
// refuse a thread when it runs short of resources), and the text of whatever a thread's entry
// function caught at its top can be named (and logged, log/log.h); and a pause that a stop
// request cuts short.
// Header-only, so that the operating system seam can use it without the rest of base.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace tv {

// A std::jthread running f, or the system's refusal as "start a thread: REASON".
template <class F>
Result<std::jthread> startThread(F&& f) {
  try {
    return std::jthread(std::forward<F>(f));
  } catch (const std::system_error& e) {
    return fail(Error::system("start a thread", "", e.code()));
  }
}

// Sleeps until the time, or less when stop is requested first (at once when it already is).
template <class Clock, class Duration>
void pauseUntil(std::stop_token stop, std::chrono::time_point<Clock, Duration> until) {
  std::mutex m;  // guards nothing: the wait needs one, and only a stop request wakes it
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_until(lock, stop, until, [] { return false; });
}

// Sleeps for pause, or less when stop is requested first.
template <class Rep, class Period>
void pauseFor(std::stop_token stop, std::chrono::duration<Rep, Period> pause) {
  pauseUntil(stop, std::chrono::steady_clock::now() + pause);
}

// The text of the exception being handled; call it inside a catch block only.
inline std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tv
