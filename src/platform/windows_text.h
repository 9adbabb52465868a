// Windows only: UTF-8 <-> UTF-16 conversion, long-path names, the system's error messages, and
// the quoting of a command line so that the
// Microsoft C runtime splits it back into exactly the given arguments (blanks, tabs, quotes and
// backslashes before quotes handled as CommandLineToArgvW and the CRT do).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The name to hand a file call of the system for path: an absolute path of 240 characters or
// more in its "\\?\" form (normalised, backslashes; "\\?\UNC\" for a share), which the calls
// take past MAX_PATH (260) whatever the system's long-path setting; any other path as it is.
std::wstring longPath(const std::filesystem::path& path);

// For the calls and programs that take no path past MAX_PATH at all (CreateProcessW's program
// and folder, FFmpeg 4's file names): for a path of 240 characters or more, its short (8.3)
// form when that is shorter than MAX_PATH (for a file not made yet, its folder's short form and
// its own name); otherwise, or when the drive keeps no short names, path as it is.
std::wstring shortFormIfLong(const std::filesystem::path& path);

// The system's own message for an error code (GetLastError, FormatMessageW) in the user's
// language, as UTF-8 without the trailing line break; "error N" when the system has none.
std::string systemMessage(unsigned long code);

// One argument quoted for a command line (unchanged when it needs no quotes).
std::wstring quoteArgument(std::wstring_view arg);
// The whole command line: args[0] is the program, which the runtime reads without backslash
// escapes (quoted whole when it holds a blank or tab); each later argument quoted as above; all
// joined with blanks.
std::wstring commandLine(const std::vector<std::string>& args);

}  // namespace tv::platform
