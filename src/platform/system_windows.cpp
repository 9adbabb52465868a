#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "base/paths.h"
#include "platform/system.h"
#include "platform/windows_text.h"

namespace tv::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return narrow(value);
}

std::filesystem::path dataFolder() {
  if (auto v = getEnv("TAVRUNE_PC_DATA").value_or(""); !v.empty()) return pathFromUtf8(v);
  const auto name = pathFromUtf8("Tavrune PC");
  if (auto local = getEnv("LocalAppData").value_or(""); !local.empty()) {
    return pathFromUtf8(local) / name;
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return tmp / name;
}

std::string_view systemName() { return "windows"; }

std::string hostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return "";
  std::wstring name(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) return "";
  name.resize(n);
  return narrow(name);
}

void openBrowser(const std::string& url) {
  // The shell finds the handler of http URLs from the registry; its result (a value above 32
  // on success) is not acted on.
  (void)ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

Status openFolder(const std::filesystem::path& folder) {
  // The Windows folder's own explorer.exe, by its full path: a program of that name beside ours
  // must not be started instead.
  wchar_t windowsDir[MAX_PATH] = {};
  const UINT n = GetSystemWindowsDirectoryW(windowsDir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail("GetSystemWindowsDirectory: " + systemMessage(GetLastError()));
  const std::filesystem::path explorer = std::filesystem::path(windowsDir) / L"explorer.exe";
  std::wstring line = commandLine({pathToUtf8(explorer), pathToUtf8(folder)});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(explorer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return fail("start " + pathToUtf8(explorer) + ": " + systemMessage(GetLastError()));
  }
  // Not waited for: explorer.exe hands the folder to the running shell and ends by itself.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

void holdRunningSign() {
  // Never closed: the system releases it when the process ends, however it ends.
  (void)CreateMutexW(nullptr, FALSE, L"Local\\Tavrune PC running");
}

}  // namespace tv::platform
