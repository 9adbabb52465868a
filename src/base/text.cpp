/*
 * Walks UTF-8 text one character at a time, with decodeUtf8 as the step that the loops over
 * characters build on. It reports invalid bytes as length 0, and each caller decides what that
 * means: trimSpace stops, isValidUtf8 fails, and forEachChar moves on one byte so that toLower and
 * validUtf8 can write U+FFFD in its place. No state is kept between calls.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace tv {

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Zero means no bytes were left and a negative value an error; both become 0, so a caller that
  // loops must advance by itself.
  if (n <= 0) {
    c = 0xFFFD;
    return 0;
  }
  c = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

void appendUtf8(std::string& out, char32_t c) {
  // Four bytes hold the longest UTF-8 character; a value above U+10FFFF encodes to length 0 and
  // appends nothing.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // U+0085 is a control character by category, so the switch would miss it.
  if (c == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    const auto n = decodeUtf8(s, begin, c);
    if (n == 0 || !isSpace(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c;
    const auto n = decodeUtf8(s, start, c);
    // The character must finish exactly at end: in a blank followed by a stray continuation byte,
    // the blank decodes but stops short, so nothing more is trimmed.
    if (n == 0 || start + n != end || !isSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

// Calls f(c, raw) for each character of s in order: c the character, raw its bytes. Each byte
// that is not part of valid UTF-8 comes as U+FFFD with raw empty.
template <class F>
void forEachChar(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    const auto n = decodeUtf8(s, i, c);
    f(c, s.substr(i, n));
    i += n == 0 ? 1 : n;
  }
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachChar(s, [&](char32_t c, std::string_view raw) {
    if (raw.empty()) {
      appendUtf8(out, 0xFFFD);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else {
      // The mapped character may take more or fewer bytes than raw, so the reserve is only a first
      // guess.
      appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  });
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const auto n = decodeUtf8(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachChar(s, [&](char32_t, std::string_view raw) { out.append(raw.empty() ? "\xEF\xBF\xBD" : raw); });
  return out;
}

}  // namespace tv
