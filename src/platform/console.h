// The operating system seam for the console the program writes its banner and its fatal
// start-up error to (console_posix.cpp, console_windows.cpp), and the showing of that error
// (console.cpp). Called from the start-up thread only.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>

namespace tv::platform {

// Makes the console show UTF-8 output as such (Windows: the output code page set to UTF-8, so
// that a path with letters outside ASCII in an error reads right). Nothing on POSIX, whose
// terminals take the bytes as they are.
void useUtf8Console();

// True when no other process shares this process's console: on Windows a console program
// started by double-click, whose window closes the moment the process ends
// (GetConsoleProcessList counts this process alone). False when the console belongs to a shell
// as well (cmd, PowerShell, a terminal), when there is none, and always on POSIX.
bool consoleOwnedAlone();

// Writes line and a line feed to out; when ownedAlone, then "Press Enter to close this
// window." and waits for a line (or the end) of in, so that a user who double-clicked the
// program can read why it stops.
void showFatal(std::string_view line, bool ownedAlone, std::ostream& out, std::istream& in);

}  // namespace tv::platform
