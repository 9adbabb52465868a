/*
 * Implements ReadFile over a POSIX descriptor: open creates the object that owns it, facts and
 * readAt query that same descriptor, and the destructor closes it. A descriptor of -1 marks a
 * moved-from object, which has nothing to close.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/paths.h"
#include "platform/read_file.h"

namespace tv::platform {

namespace {
// Takes the code as an argument, so errno is read before pathToUtf8 can overwrite it.
Error posixError(const char* op, const std::filesystem::path& path, int err) {
  return Error::system(op, pathToUtf8(path), std::error_code(err, std::generic_category()));
}
}  // namespace

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs this process later executes.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("open", path, errno));
  return ReadFile(fd, path);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  // A self-move would otherwise close the descriptor and then keep its stale number.
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<FileFacts> ReadFile::facts() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return fail(posixError("stat", path_, errno));
  FileFacts f;
  f.directory = S_ISDIR(st.st_mode);
  f.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
  f.modUnixSeconds = st.st_mtimespec.tv_sec;
  f.modNanos = static_cast<std::int32_t>(st.st_mtimespec.tv_nsec);
#else
  f.modUnixSeconds = st.st_mtim.tv_sec;
  f.modNanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
#endif
  return f;
}

Result<std::size_t> ReadFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  for (;;) {
    // pread may return fewer bytes than n, and that count is passed on; only an interrupted call
    // is repeated.
    const ssize_t got = ::pread(handle_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(posixError("read", path_, errno));
  }
}

}  // namespace tv::platform
