/*
 * Casts the integer NativeSocket to the type each system call takes; only claimPort reports a
 * failure.
 */
#include <winsock2.h>
#include <windows.h>

#include "platform/socket_options.h"

namespace tv::platform {

// The mask picks the one flag to change, and 0 clears it.
void noInherit(NativeSocket s) { ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

void shutdownBoth(NativeSocket s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

std::error_code claimPort(NativeSocket s) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    // Winsock leaves its error here, not in errno.
    return std::error_code(::WSAGetLastError(), std::system_category());
  }
  return {};
}

}  // namespace tv::platform
