/*
 * Reads the offset from tm_gmtoff, which localtime_r fills with daylight saving already included.
 */
#include <time.h>

#include "platform/local_time.h"

namespace tv::platform {

int localUtcOffset(std::int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace tv::platform
