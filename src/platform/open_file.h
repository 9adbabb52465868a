// The operating system seam for opening a C stream by path (open_file_posix.cpp,
// open_file_windows.cpp): std::fopen takes a narrow name, which Windows reads in the ANSI code
// page, so there the wide-name _wfopen is used. Thread-safe.
#pragma once

#include <cstdio>
#include <filesystem>

namespace tv::platform {

// std::fopen's contract for path and mode ("rb", "wb" and the like, ASCII): nullptr with errno
// set on failure. A created file gets mode 0666 less the umask where modes exist.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

}  // namespace tv::platform
