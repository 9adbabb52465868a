/*
 * Implements ReadFile over a Win32 handle, with INVALID_HANDLE_VALUE marking an object that owns
 * nothing after a move. facts turns the file's attributes, size and write time into FileFacts, and
 * readAt gives its offset with each call.
 */
#include <windows.h>

#include <utility>

#include "base/paths.h"
#include "platform/read_file.h"

namespace tv::platform {

namespace {
Error winError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path),
                       std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}
}  // namespace

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  // Backup semantics let a folder open too, so that it is refused as a folder, as on POSIX.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path));
  return ReadFile(h, path);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), path_(std::move(other.path_)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    path_ = std::move(other.path_);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Result<FileFacts> ReadFile::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_, &info)) return fail(winError("stat", path_));
  FileFacts f;
  f.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100-nanosecond ticks since 1601-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  // The span from 1601 to 1970 is 11644473600 seconds of 10000000 ticks each.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  const std::int64_t since1970 = static_cast<std::int64_t>(ticks) - kTicksTo1970;
  std::int64_t secs = since1970 / 10000000;
  std::int64_t rest = since1970 % 10000000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder. One tick
  // before 1970, secs 0 and rest -1 become -1 and 9999999, which gives modNanos 999999900.
  if (rest < 0) {
    rest += 10000000;
    --secs;
  }
  f.modUnixSeconds = secs;
  f.modNanos = static_cast<std::int32_t>(rest * 100);
  return f;
}

Result<std::size_t> ReadFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  // The handle was opened without FILE_FLAG_OVERLAPPED, so the read starts at this offset yet
  // finishes before the call returns.
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // A DWORD cannot hold every size_t, so one call reads at most 1 GiB and a larger request gets a
  // short count.
  const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
  DWORD got = 0;
  if (!::ReadFile(handle_, buf, want, &got, &ov)) {
    // With an OVERLAPPED, a read starting at or past the end fails with this code, which becomes
    // the promised 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail(winError("read", path_));
  }
  return got;
}

}  // namespace tv::platform
