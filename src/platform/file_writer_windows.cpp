// Through the C runtime's descriptors (which wrap a HANDLE each): its errno words are the ones
// the program has always shown for files it writes, and _commit is FlushFileBuffers.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "platform/file_writer.h"

namespace tv::platform {

namespace {

// Turns the C runtime's errno into an error. Callers set errno to 0 before the runtime call, so an
// old value cannot pass for the cause; if it is still 0, EIO is reported instead.
Error crtError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path), std::error_code(errno ? errno : EIO, std::generic_category()));
}

}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, NewFile kind) {
  const int share = kind == NewFile::kRecord ? _SH_DENYRW : _SH_DENYNO;
  errno = 0;
  // _O_BINARY keeps the bytes as given; in text mode the runtime would write each line feed as a
  // carriage return and line feed, and sizes and digests would no longer match.
  const int fd =
      _wsopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, share, _S_IREAD | _S_IWRITE);
  if (fd < 0) return fail(crtError("open", path));
  return FileWriter(fd, path);
}

Result<FileWriter> FileWriter::append(const std::filesystem::path& path) {
  errno = 0;
  // _O_APPEND moves to the end of the file before each write.
  const int fd = _wsopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) return fail(crtError("open", path));
  return FileWriter(fd, path);
}

FileWriter::~FileWriter() {
  if (fd_ != kClosed) _close(fd_);
}

Status FileWriter::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // _write returns its count as an int, so a chunk has to stay below 2 GiB. With 1 GiB chunks,
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB when each write is complete.
    const unsigned chunk = static_cast<unsigned>(left > (1u << 30) ? (1u << 30) : left);
    errno = 0;
    const int n = _write(fd_, p, chunk);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // nothing written and no error: the disk is full
      return fail(crtError("write", path_));
    }
    // _write may take less than the chunk; the loop goes on from the first byte not yet written.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> FileWriter::size() const {
  errno = 0;
  const __int64 n = _filelengthi64(fd_);
  if (n < 0) return fail(crtError("stat", path_));
  return static_cast<std::uint64_t>(n);
}

Status FileWriter::sync() {
  errno = 0;
  if (_commit(fd_) != 0) return fail(crtError("sync", path_));
  return {};
}

Status FileWriter::close() {
  if (fd_ == kClosed) return {};
  errno = 0;
  // fd_ becomes kClosed before _close runs, so after a failure neither the destructor nor a second
  // close touches that descriptor number again.
  if (_close(std::exchange(fd_, kClosed)) != 0) return fail(crtError("close", path_));
  return {};
}

Status syncFolder(const std::filesystem::path&) { return {}; }

Status renameSynced(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Returns only once the rename is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // MoveFileExW is a Win32 call and reports through GetLastError, not errno, hence the system
    // category here rather than crtError.
    return fail(Error::system("rename", pathToUtf8(from),
                              std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  }
  return {};
}

}  // namespace tv::platform
