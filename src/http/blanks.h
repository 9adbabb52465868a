// The blanks that may stand around header values, list entries and range parts: space, tab,
// CR and LF (the parser lets no CR or LF into a value, so for header values this is HTTP's
// optional white space).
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
