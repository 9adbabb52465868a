// Windows only: UTF-8 <-> UTF-16 conversion and the quoting of a command line so that the
// Microsoft C runtime splits it back into exactly the given arguments (blanks, tabs, quotes and
// backslashes before quotes handled as CommandLineToArgvW and the CRT do).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// One argument quoted for a command line (unchanged when it needs no quotes).
std::wstring quoteArgument(std::wstring_view arg);
// The whole command line: args[0] is the program, which the runtime reads without backslash
// escapes (quoted whole when it holds a blank or tab); each later argument quoted as above; all
// joined with blanks.
std::wstring commandLine(const std::vector<std::string>& args);

}  // namespace tv::platform
