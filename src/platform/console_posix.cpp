/*
 * POSIX side of the console seam: no set-up is needed, and sole ownership is never reported.
 */
#include "platform/console.h"

namespace tv::platform {

void useUtf8Console() {}

bool consoleOwnedAlone() { return false; }

}  // namespace tv::platform
