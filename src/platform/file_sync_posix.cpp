/*
 * Writes a whole file through one descriptor: open, write until nothing is left, fsync, close.
 * Each step's failure ends the call with an error naming that step, and the descriptor is closed
 * on every path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/file_sync.h"

namespace tv::platform {

namespace {
Error sysError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path), std::error_code(errno, std::generic_category()));
}
}  // namespace

Status writeFileSynced(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(sysError("open", path));
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      Error e = sysError("write", path);
      ::close(fd);
      return fail(std::move(e));
    }
    // A short write is continued: 100 bytes with 60 accepted leaves p 60 further on and left at
    // 40.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Error e = sysError("sync", path);
    ::close(fd);
    return fail(std::move(e));
  }
  if (::close(fd) != 0) return fail(sysError("close", path));
  return {};
}

}  // namespace tv::platform
