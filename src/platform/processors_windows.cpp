/*
 * Counts the set bits of the process affinity mask, so 0b1011 gives 3, and asks
 * hardware_concurrency when the mask is unreadable or zero.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/processors.h"

namespace tv::platform {

unsigned logicalProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return std::thread::hardware_concurrency();
}

}  // namespace tv::platform
