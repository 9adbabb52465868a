/*
 * Splits request-targets, paths and queries on their raw text, so that an escaped delimiter stays
 * data. splitTarget hands out both halves still escaped, and queryValue cuts such a query into
 * pairs before it decodes each key and value through percentDecode. cleanPath and splitAtSlashes
 * decode nothing: to them "%2F" is ordinary text within a segment.
 */
#include "http/url.h"

#include <vector>

#include "base/hex.h"

namespace tv::http {

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" has size 2, so 0 + 2 >= 2 rejects it before s[2] is
      // read.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexDigitValue(s[i + 1]);
      const int lo = hexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // With the loop's own ++i this passes the whole escape, so a decoded byte is never decoded
      // again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  // The bound includes size() so that an end at the last character still finishes: at then becomes
  // size() + 1.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(at, end - at);
    if (seg == "..") {
      // Above the root there is nothing to leave: "/.." is "/".
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view seg : kept) out.append("/").append(seg);
  if (out.empty()) return "/";
  // Looks at the input's last character, since kept has lost the empty last segment: "/a/b/../"
  // gives "/a/", but "/a/b/.." gives "/a".
  if (path.back() == '/') out.push_back('/');
  return out;
}

std::optional<TargetParts> splitTarget(std::string_view target) {
  std::string_view rest = target;
  if (rest == "*") return TargetParts{"*", ""};
  if (rest.empty() || rest.front() != '/') {
    // Absolute form: a scheme of letters, digits, "+", "-" or "." before "://".
    const std::size_t colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (const char c : rest.substr(0, colon)) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '-' || c == '.';
      if (!ok) return std::nullopt;
    }
    rest.remove_prefix(colon + 3);
    const std::size_t pathAt = rest.find_first_of("/?");
    rest = pathAt == std::string_view::npos ? std::string_view() : rest.substr(pathAt);
  }
  TargetParts parts;
  const std::size_t q = rest.find('?');
  // Without a "?", q is npos and substr takes all of rest.
  parts.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) parts.rawQuery = std::string(rest.substr(q + 1));
  return parts;
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const auto k = percentDecode(pair.substr(0, eq), true);
    if (!k || *k != key) continue;
    const auto v = percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // A value with a bad escape doesn't end the search: for key "a", "a=%zz&a=1" gives "1".
    if (v) return v;
  }
  return std::nullopt;
}

std::vector<std::string_view> splitAtSlashes(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t slash = path.find('/');
    pieces.push_back(path.substr(0, slash));
    // Checked after the push, so the text behind the last slash counts too: n slashes give n + 1
    // pieces.
    if (slash == std::string_view::npos) return pieces;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace tv::http
