/*
 * Turns wide paths into command line text: narrowArgument accepts only ASCII and falls back to the
 * short name, while fileArgument allows other letters and leaves length to shortFormIfLong.
 */
#include <windows.h>

#include <algorithm>

#include "platform/narrow_argument.h"
#include "platform/windows_text.h"

namespace tv::platform {

namespace {

bool ascii(std::wstring_view s) {
  return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c > 0 && c < 0x80; });
}

}  // namespace

std::optional<std::string> narrowArgument(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (ascii(wide)) return narrow(wide);
  if (!path.is_absolute()) return std::nullopt;  // a short name is found from the whole path
  // The sizing call counts the terminating null, the filling call does not; got >= need therefore
  // means the name grew between the two.
  const DWORD need = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (need == 0) return std::nullopt;
  std::wstring shortName(need, L'\0');
  const DWORD got = GetShortPathNameW(wide.c_str(), shortName.data(), need);
  if (got == 0 || got >= need) return std::nullopt;
  shortName.resize(got);
  if (!ascii(shortName)) return std::nullopt;
  return narrow(shortName);
}

std::string fileArgument(const std::filesystem::path& path) { return narrow(shortFormIfLong(path)); }

}  // namespace tv::platform
