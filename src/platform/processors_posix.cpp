#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/processors.h"

namespace tv::platform {

unsigned logicalProcessors() {
#if defined(__linux__)
  // The affinity mask is what this process may use (a container or taskset may restrict it),
  // which hardware_concurrency does not see.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace tv::platform
