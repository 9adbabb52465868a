// The local time zone's offset from UTC, as the system reports it. Thread-safe.
#pragma once

#include <cstdint>

namespace tv::platform {

// Seconds east of UTC in effect at the given Unix time (0 when the system cannot tell).
int localUtcOffset(std::int64_t unixSeconds);

}  // namespace tv::platform
