// Conversions between UTF-8 text and std::filesystem::path. All text in the program is UTF-8;
// on Windows a path built from a plain std::string would use the ANSI code page and break
// non-ASCII names, so every conversion goes through these two functions. Header-only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tv {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tv
