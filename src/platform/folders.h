// The operating system seam for listing and removing folders (folders_posix.cpp,
// folders_windows.cpp). The Windows side works past MAX_PATH (260 characters) through the
// "\\?\" form of long paths: the C runtime's folder listing under MinGW's std::filesystem
// gives the *current* folder's entries for such a path, which hid a library's books and made
// the clearing of a long folder spin. Thread-safe; each call works on its own handles.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::platform {

// The names of the entries of folder ("." and ".." left out), UTF-8, in the system's order.
// Fails with "open FOLDER: REASON" (the reason in the system's words) when folder cannot be
// listed: missing, not a folder, no access.
Result<std::vector<std::string>> listFolder(const std::filesystem::path& folder);

// Removes path and everything below it; a path that does not exist is success. A link to a
// folder (a symbolic link or a junction) is removed, never followed. Fails with
// "remove PATH: REASON" for the first entry that cannot be removed.
Status removeAll(const std::filesystem::path& path);

}  // namespace tv::platform
