/*
 * Walks a list of entity tags from the left: scanEtag cuts off one tag at a time, and
 * noneMatchHits compares each with the given one until one matches or the text stops making sense.
 */
#include "http/etag.h"

#include "http/blanks.h"

namespace tv::http {

std::pair<std::string_view, std::string_view> scanEtag(std::string_view s) {
  s = trimBlanks(s);
  std::size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  // The subtraction cannot wrap: start is 2 only when s has those two characters.
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

bool noneMatchHits(std::string_view list, std::string_view etag) {
  for (;;) {
    list = trimBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    auto [tag, rest] = scanEtag(list);
    if (tag.empty()) return false;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
    list = rest;
  }
}

}  // namespace tv::http
