/*
 * Compares each name passed in with the one taken from the environment, and parks the calling
 * thread on a match.
 */
#include "base/hold_point.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tv {

void holdPoint(std::string_view name) {
  static const std::string wanted = [] {
    const char* v = std::getenv("TAVRUNE_PC_HOLD_AT");
    return std::string(v ? v : "");
  }();
  // An unset variable reads as empty text, which matches no point.
  if (wanted.empty() || name != wanted) return;
  std::fprintf(stderr, "held at %s\n", wanted.c_str());
  std::fflush(stderr);
  // Held until the test kills the process.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace tv
