// The operating system seam for the process's surroundings: environment variables, the data
// folder, the host name and the user's browser. Each function has a POSIX and a Windows side
// (system_posix.cpp, system_windows.cpp). All functions are safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::platform {

// The value of an environment variable as UTF-8, or nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Where the program keeps its library, engine and uploads:
//  - a non-empty TAVRUNE_PC_DATA, taken as it is;
//  - Windows: %LocalAppData%\Tavrune PC;
//  - elsewhere: $XDG_DATA_HOME/Tavrune PC (when absolute), else ~/.local/share/Tavrune PC;
//  - the temporary folder joined with "Tavrune PC" only when none of these can be determined
//    (a data folder under /tmp would be lost at reboot).
// Touches no file.
std::filesystem::path dataFolder();

// The system the program was built for, as the control page names it: "windows", "macos" or
// "linux" (any other POSIX system).
std::string_view systemName();

// The machine's DNS host name as the system reports it; empty when it cannot be read.
std::string hostName();

#ifndef _WIN32
// The program and arguments that open url in the user's default browser: macOS: open URL;
// elsewhere: xdg-open URL.
std::vector<std::string> browserCommand(const std::string& url);
#endif

// Opens url in the user's default browser and does not wait for it; a failure is ignored.
// POSIX: starts browserCommand(url) as a detached process. Windows: asks the shell
// (ShellExecuteW), so that no program is started by a bare name, which Windows would look for
// in the program's own folder first (a planted rundll32.exe beside it in Downloads, say).
void openBrowser(const std::string& url);

// Shows folder in the system's file manager and does not wait for it; no shell is involved and
// folder is one argument as it is. POSIX: xdg-open (macOS: open), found on PATH and started by
// its full path as a detached process; fails when there is none. Windows: explorer.exe from the
// Windows folder; fails when it cannot be started. The error is in the system's words.
Status openFolder(const std::filesystem::path& folder);

// Holds, until the process ends, the sign that the program runs: on Windows the named mutex
// "Local\Tavrune PC running", which the installer and uninstaller look for to ask the user to
// close the program first. Nothing on POSIX.
void holdRunningSign();

}  // namespace tv::platform
