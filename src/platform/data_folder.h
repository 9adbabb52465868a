// The operating system seam for the data folder's first check at start-up (data_folder_posix.cpp,
// data_folder_windows.cpp), so that a folder the program cannot use stops it with one sentence
// that says what to change rather than with a failure deep inside. Called once, from the
// start-up thread.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tv::platform {

// Windows: makes folder and its missing parents, failing with "mkdir PATH: MESSAGE" in
// Windows' own words (a file in the way, a drive that is not there); then, for a folder whose
// path is long enough that the program's own names below it pass MAX_PATH, tries such a name
// and fails with a sentence that names the folder and the fix (a shorter TAVRUNE_PC_DATA) when
// Windows refuses it. POSIX: nothing to check (the library's creation reports its own error).
Status prepareDataFolder(const std::filesystem::path& folder);

}  // namespace tv::platform
