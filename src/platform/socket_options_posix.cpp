/*
 * Direct calls on the descriptor, of which only claimPort reports a failure.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_options.h"

namespace tv::platform {

void noInherit(NativeSocket s) {
  const int flags = ::fcntl(s, F_GETFD);
  // F_SETFD replaces all the descriptor flags, so those just read are kept; -1 means the read
  // failed.
  if (flags >= 0) ::fcntl(s, F_SETFD, flags | FD_CLOEXEC);
}

void shutdownBoth(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }

std::error_code claimPort(NativeSocket s) {
  const int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::error_code(errno, std::system_category());
  }
  return {};
}

}  // namespace tv::platform
