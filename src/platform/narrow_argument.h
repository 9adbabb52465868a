// The operating system seam for handing a path to a program that reads its command line narrow
// (narrow_argument_posix.cpp, narrow_argument_windows.cpp). On Windows such a program (a plain
// main, as whisper.cpp's tool has) gets its arguments in the ANSI code page, so a name with a
// letter outside it arrives mangled ("Zoë 東京" as "Zo? ??") and cannot be opened.
// Thread-safe; reads the file system, writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tv::platform {

// The text of path that such a program can open, or nullopt when there is none.
// POSIX: the path's own bytes (arguments are bytes there). Windows: the path itself when it is
// all ASCII; otherwise, for an absolute path, its short (8.3) name when the file exists and
// that name is all ASCII (a drive may have short names switched off); otherwise nullopt.
std::optional<std::string> narrowArgument(const std::filesystem::path& path);

// The text of path for a program that reads its command line wide but opens no path past
// MAX_PATH (FFmpeg 4 for Windows). POSIX: the path's own bytes. Windows: shortFormIfLong
// (windows_text.h) as UTF-8.
std::string fileArgument(const std::filesystem::path& path);

}  // namespace tv::platform
