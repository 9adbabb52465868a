// The blanks that may stand around header list entries and range parts: space, tab, CR and LF.
// Pure; safe from any thread.
#pragma once

#include <string_view>

namespace tv::http {

// s without leading and trailing blanks.
inline std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tv::http
