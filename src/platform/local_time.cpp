/*
 * Takes the current time as whole seconds, nanos and the zone offset in effect at that second.
 */
#include "platform/local_time.h"

#include <chrono>

namespace tv::platform {

Time localTimeNow() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  Time t;
  t.unixSeconds = ns / 1'000'000'000;
  t.nanos = static_cast<std::int32_t>(ns % 1'000'000'000);
  // Division truncates toward zero: -1 ns gives second 0 and nanos -1, corrected to second -1 and
  // nanos 999'999'999.
  if (t.nanos < 0) {
    t.nanos += 1'000'000'000;
    --t.unixSeconds;
  }
  t.offset = localUtcOffset(t.unixSeconds);
  return t;
}

}  // namespace tv::platform
