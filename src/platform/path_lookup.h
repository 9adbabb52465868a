// The operating system seam for finding a program on PATH (path_lookup_posix.cpp,
// path_lookup_windows.cpp). Thread-safe; reads the environment and tests files, writes nothing.
#pragma once

#include <filesystem>
#include <string>

namespace tv::platform {

// The first executable regular file named name on PATH, or an empty path. Always empty on
// Windows, where the engine comes from the installer only (a tool somewhere on PATH is never
// picked up behind the user's back).
std::filesystem::path findOnPath(const std::string& name);

}  // namespace tv::platform
