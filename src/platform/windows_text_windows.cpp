/*
 * Converts text between UTF-8 and UTF-16, rewrites long paths for system calls, and builds command
 * lines. The conversions ask the system for the length first, then fill a string of that size.
 * shortFormIfLong goes through longPath, since the query for a short name must itself accept a
 * long one; commandLine widens each argument before quoteArgument sees it. No state is shared
 * between calls.
 */
#include <windows.h>

#include "platform/windows_text.h"

namespace tv::platform {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring longPath(const std::filesystem::path& path) {
  constexpr std::size_t kLong = 240;
  std::wstring name = path.native();
  if (name.size() < kLong || !path.is_absolute() || name.starts_with(L"\\\\?\\")) return name;
  // The system takes a name after the prefix literally, so "..", "." and forward slashes must be
  // resolved before it is added.
  name = path.lexically_normal().make_preferred().native();
  // A share drops its two leading backslashes: \\server\share becomes \\?\UNC\server\share.
  if (name.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + name.substr(2);
  return L"\\\\?\\" + name;
}

std::wstring shortFormIfLong(const std::filesystem::path& path) {
  constexpr std::size_t kLong = 240, kMaxPath = 260;
  const std::wstring& name = path.native();
  if (name.size() < kLong || !path.is_absolute()) return name;
  const std::wstring full = longPath(path);
  std::wstring shortName(32768, L'\0');  // the longest path there is
  const DWORD got = GetShortPathNameW(full.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  if (got == 0 || got >= shortName.size()) {
    // Only a path that does not exist goes on to its folder. The recursion ends at a folder that
    // exists, one under 240 characters, or the root.
    if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES || !path.has_relative_path()) return name;
    const std::wstring folder = shortFormIfLong(path.parent_path());
    const std::wstring joined = folder + L"\\" + path.filename().native();
    return joined.size() < name.size() ? joined : name;
  }
  shortName.resize(got);
  // Keeps the prefix's last backslash: \\?\UNC\server\a gives \server\a, and the one put before it
  // restores \\server\a.
  if (shortName.starts_with(L"\\\\?\\UNC\\")) shortName = L"\\" + shortName.substr(7);
  else if (shortName.starts_with(L"\\\\?\\")) shortName = shortName.substr(4);
  return shortName.size() < kMaxPath ? shortName : name;
}

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // Inserts are ignored because a system message may hold placeholders such as %1, for which there
  // are no arguments here.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : narrow(message);
}

std::wstring quoteArgument(std::wstring_view arg) {
  // An empty argument is quoted too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are only counted until the next character shows whether they need doubling: a\"b
    // is written as "a\\\"b", while a b\c keeps its single one.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so it is not escaped.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring arg = widen(args[i]);
    if (i > 0) {
      line.push_back(L' ');
      line += quoteArgument(arg);
    } else if (!arg.empty() && arg.find_first_of(L" \t") == std::wstring::npos) {
      line += arg;
    } else {
      // The runtime reads the program name up to the next quote, without backslash escapes;
      // a path cannot hold a quote.
      line.append(L"\"").append(arg).append(L"\"");
    }
  }
  return line;
}

}  // namespace tv::platform
