/*
 * Lists and removes folders through wide Win32 calls, with each path put through longPath first.
 * removeAll reads the attributes, clears a read-only flag, deletes a file directly, and empties a
 * real folder through listFolder and its own recursion before removing it. Reasons for failures
 * come from the thread's last error.
 */
#include <windows.h>

#include "base/paths.h"
#include "platform/folders.h"
#include "platform/windows_text.h"

namespace fs = std::filesystem;

namespace tv::platform {
namespace {

Error lastError(std::string_view op, const fs::path& path) {
  return Error(std::string(op) + " " + pathToUtf8(path) + ": " + systemMessage(GetLastError()));
}

bool missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<std::vector<std::string>> listFolder(const fs::path& folder) {
  // A folder that is not there (or is a file) must fail, not list as empty: FindFirstFileExW
  // of "FILE\*" says "path not found", of a missing folder's "*" the same.
  const DWORD attrs = GetFileAttributesW(longPath(folder).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(lastError("open", folder));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    // The attribute call succeeded, so the code that lastError reads has to be set by hand.
    SetLastError(ERROR_DIRECTORY);
    return fail(lastError("open", folder));
  }
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(longPath(folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;  // a drive's empty root
    return fail(lastError("open", folder));
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(h, &found));
  // Saved before FindClose, which may overwrite it; ERROR_NO_MORE_FILES is the normal end of the
  // loop.
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    SetLastError(err);
    return fail(lastError("open", folder));
  }
  return names;
}

Status removeAll(const fs::path& path) {
  const std::wstring name = longPath(path);
  const DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (missing(GetLastError())) return {};
    return fail(lastError("remove", path));
  }
  // DeleteFileW refuses a read-only file. The result is ignored because a removal that still fails
  // is reported below.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(name.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    // An entry that vanished after the attribute check counts as removed.
    if (!DeleteFileW(name.c_str()) && !missing(GetLastError())) return fail(lastError("remove", path));
    return {};
  }
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The listing is complete and its search handle closed before the first deletion, so removals
    // cannot disturb the enumeration.
    auto names = listFolder(path);
    if (!names) return fail(names.error());
    for (const auto& entry : *names) {
      if (auto st = removeAll(path / pathFromUtf8(entry)); !st) return st;
    }
  }
  if (!RemoveDirectoryW(name.c_str()) && !missing(GetLastError())) return fail(lastError("remove", path));
  return {};
}

}  // namespace tv::platform
