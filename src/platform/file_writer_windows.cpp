#include <windows.h>

#include <utility>

#include "base/paths.h"
#include "platform/file_writer.h"

namespace tv::platform {

namespace {

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Error winError(const char* op, const std::filesystem::path& path) {
  return Error::system(op, pathToUtf8(path),
                       std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, NewFile kind) {
  const DWORD share = kind == NewFile::record ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path));
  return FileWriter(reinterpret_cast<std::intptr_t>(h), path);
}

FileWriter::~FileWriter() {
  if (handle_ != kClosed) CloseHandle(native(handle_));
}

Status FileWriter::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD wrote = 0;
    if (!WriteFile(native(handle_), p, chunk, &wrote, nullptr)) return fail(winError("write", path_));
    p += wrote;
    left -= wrote;
  }
  return {};
}

Status FileWriter::sync() {
  if (!FlushFileBuffers(native(handle_))) return fail(winError("sync", path_));
  return {};
}

Status FileWriter::close() {
  if (handle_ == kClosed) return {};
  if (!CloseHandle(native(std::exchange(handle_, kClosed)))) return fail(winError("close", path_));
  return {};
}

}  // namespace tv::platform
