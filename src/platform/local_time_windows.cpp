#include <time.h>

#include "platform/local_time.h"

namespace tv::platform {

int localUtcOffset(std::int64_t unixSeconds) {
  const __time64_t t = unixSeconds;
  struct tm local {};
  if (_localtime64_s(&local, &t) != 0) return 0;
  // The local calendar time read back as if it were UTC differs from t by the offset.
  const __time64_t asUtc = _mkgmtime64(&local);
  if (asUtc == -1) return 0;
  return static_cast<int>(asUtc - t);
}

}  // namespace tv::platform
