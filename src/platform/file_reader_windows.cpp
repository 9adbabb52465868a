/*
 * Opens files through Win32 handles and supplies the raw read and seek under the stream buffer.
 * open fills in size and modification time from the handle, and the reader closes that handle when
 * destroyed. The handle is kept as an integer, which native turns back for each system call. Reads
 * and seeks share the handle's position, so their order matters.
 */
#include <windows.h>

#include "base/paths.h"
#include "platform/file_reader.h"

namespace tv::platform {

bool openFileHoldsFolder() { return true; }

namespace {

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Error winError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path), std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// FILETIME counts 100 ns since 1601-01-01; the Unix epoch is 11644473600 s later.
std::chrono::system_clock::time_point fromFileTime(FILETIME ft) {
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Worked example: 116444736010000000 ticks less the offset leave 10000000, which times 100 is
  // 1000000000 ns, one second after the Unix epoch.
  const std::int64_t unix100ns = ticks - 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(unix100ns * 100)));
}

}  // namespace

Result<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path));
  // The reader owns h from here, so the failing returns below close it.
  std::unique_ptr<FileReader> r(new FileReader(reinterpret_cast<std::intptr_t>(h)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(winError("stat", path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(Error::system("open", pathToUtf8(path), std::make_error_code(std::errc::is_a_directory)));
  }
  r->size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  r->modified_ = fromFileTime(info.ftLastWriteTime);
  return r;
}

FileReader::~FileReader() { CloseHandle(native(handle_)); }

std::int64_t FileReader::readRaw(char* s, std::size_t n) {
  // ReadFile takes a 32-bit count, so a larger request is cut to 1 GiB. The caller must accept
  // fewer bytes than it asked for, as xsgetn does by looping.
  const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with got at 0, which keeps the end apart from the -1
  // of a failure.
  if (!ReadFile(native(handle_), s, want, &got, nullptr)) return -1;
  return got;
}

bool FileReader::seekRaw(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(native(handle_), to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace tv::platform
