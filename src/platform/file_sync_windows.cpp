/*
 * Writes a whole file through one Win32 handle: create, write in chunks, flush, close. A failure
 * at any step becomes an error with that step's name, and the handle is closed on the way out.
 */
#include <windows.h>

#include "base/paths.h"
#include "platform/file_sync.h"

namespace tv::platform {

namespace {
Error winError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path),
                       std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}
}  // namespace

Status writeFileSynced(const std::filesystem::path& path, std::string_view data) {
  // Share mode 0: no one else can open the file until the handle is closed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path));
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD wrote = 0;
    if (!WriteFile(h, p, chunk, &wrote, nullptr)) {
      // Built before CloseHandle, which may replace the last error code.
      Error e = winError("write", path);
      CloseHandle(h);
      return fail(std::move(e));
    }
    p += wrote;
    left -= wrote;
  }
  if (!FlushFileBuffers(h)) {
    Error e = winError("sync", path);
    CloseHandle(h);
    return fail(std::move(e));
  }
  if (!CloseHandle(h)) return fail(winError("close", path));
  return {};
}

}  // namespace tv::platform
