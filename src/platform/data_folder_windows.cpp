#include <windows.h>

#include <string>

#include "base/paths.h"
#include "platform/data_folder.h"
#include "platform/windows_text.h"

namespace fs = std::filesystem;

namespace tv::platform {
namespace {

// The longest path the program makes below its data folder is about this long (a book's work
// folder and its chunk files, the engine's tool folder).
constexpr std::size_t kLongestBelow = 120;
constexpr std::size_t kMaxPath = 260;

// Makes folder and its missing parents; the system's error code, or 0.
DWORD makeFolders(const fs::path& folder) {
  const std::wstring name = longPath(folder);
  const DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (attrs == INVALID_FILE_ATTRIBUTES && folder.has_relative_path()) {
    if (const DWORD err = makeFolders(folder.parent_path())) return err;
  }
  if (CreateDirectoryW(name.c_str(), nullptr)) return 0;
  const DWORD err = GetLastError();
  const DWORD now = GetFileAttributesW(name.c_str());
  // Made by someone else in the meantime: as good as made here.
  if (err == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  return err;
}

}  // namespace

Status prepareDataFolder(const fs::path& given) {
  std::error_code ec;
  const fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (const DWORD err = makeFolders(folder)) return fail("mkdir " + pathToUtf8(folder) + ": " + systemMessage(err));
  const std::size_t length = folder.native().size();
  if (length + kLongestBelow < kMaxPath) return {};
  // A folder name that takes the path past MAX_PATH, made the way the rest of the program makes
  // its folders (a plain name, no "\\?\" form): where Windows refuses it, it would refuse the
  // books.
  std::wstring probe = folder.native() + L"\\long-path-check-";
  if (probe.size() < kMaxPath + 8) probe.append(kMaxPath + 8 - probe.size(), L'x');
  if (CreateDirectoryW(probe.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    RemoveDirectoryW(longPath(fs::path(probe)).c_str());
    return {};
  }
  return fail("Windows refuses the long paths inside the data folder " + pathToUtf8(folder) + " (" +
              std::to_string(length) +
              " characters): set TAVRUNE_PC_DATA to a folder with a shorter path, "
              "such as C:\\Tavrune PC, or turn on long paths in Windows.");
}

}  // namespace tv::platform
