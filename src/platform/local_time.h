// The local time zone's offset from UTC, as the system reports it, and the current time taken
// with it. Thread-safe.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace tv::platform {

// Seconds east of UTC in effect at the given Unix time (0 when the system cannot tell).
int localUtcOffset(std::int64_t unixSeconds);

// The current time in the local time zone (written with the zone's offset).
Time localTimeNow();

}  // namespace tv::platform
