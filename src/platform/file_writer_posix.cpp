/*
 * Implements FileWriter and the durable rename on POSIX descriptors. A writer holds its descriptor
 * from create or append until close or destruction, and write and sync act on it in between.
 * renameSynced relies on syncFolder to flush the folders whose entries changed. System failures
 * pass through sysError, which must run before another call can change errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/paths.h"
#include "platform/file_writer.h"

namespace tv::platform {

namespace {
Error sysError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path), std::error_code(errno ? errno : EIO, std::generic_category()));
}
}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, NewFile kind) {
  const mode_t mode = kind == NewFile::kRecord ? 0644 : 0666;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", path));
  return FileWriter(fd, path);
}

Result<FileWriter> FileWriter::append(const std::filesystem::path& path) {
  // With O_APPEND the system moves to the current end before each write, so bytes that others
  // append meanwhile are not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return fail(sysError("open", path));
  return FileWriter(fd, path);
}

FileWriter::~FileWriter() {
  if (fd_ != kClosed) ::close(fd_);
}

Status FileWriter::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // Interrupted before anything was written: p and left still hold, so the same piece is tried
      // again.
      if (errno == EINTR) continue;
      return fail(sysError("write", path_));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> FileWriter::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(sysError("stat", path_));
  return static_cast<std::uint64_t>(st.st_size);
}

Status FileWriter::sync() {
  if (::fsync(fd_) != 0) return fail(sysError("sync", path_));
  return {};
}

Status FileWriter::close() {
  if (fd_ == kClosed) return {};
  // Marked closed before the call, even if it fails: the system may hand the same number to
  // another file, which a second close would then hit.
  const int fd = std::exchange(fd_, kClosed);
  if (::close(fd) != 0) return fail(sysError("close", path_));
  return {};
}

Status syncFolder(const std::filesystem::path& dir) {
  // The parent path of a bare file name is empty, and open would refuse it; the current folder is
  // meant.
  const std::filesystem::path folder = dir.empty() ? "." : dir;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("sync", folder));
  if (::fsync(fd) != 0) {
    // Kept before close, which may change errno.
    const Error error = sysError("sync", folder);
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  return {};
}

Status renameSynced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename", from));
  (void)syncFolder(to.parent_path());  // see the header: the rename stands either way
  // Moving a/x to a/y flushes a once; moving a/x to b/x flushes b first, then a.
  if (from.parent_path() != to.parent_path()) (void)syncFolder(from.parent_path());
  return {};
}

}  // namespace tv::platform
