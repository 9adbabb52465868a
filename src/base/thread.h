// Threads that never take the program down: starting one is an error value (the system may
// refuse a thread when it runs short of resources), and the text of whatever a thread's entry
// function caught at its top can be named (and logged, log/log.h).
// Header-only, so that the operating system seam can use it without the rest of base.
#pragma once

#include <exception>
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
