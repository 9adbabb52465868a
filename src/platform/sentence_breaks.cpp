#include "platform/sentence_breaks.h"

#include "base/text.h"

namespace tv::platform {

namespace {

// The character at text[i] and the bytes it takes (one for a byte that is not valid UTF-8).
std::size_t next(std::string_view text, std::size_t i, char32_t& c) {
  const std::size_t n = decodeUtf8(text, i, c);
  return n == 0 ? 1 : n;
}

}  // namespace

Result<std::vector<std::size_t>> sentenceBreaks(std::string_view text, const char* locale) {
  std::u16string utf16;
  utf16.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += next(text, i, c);
    if (c >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(static_cast<char16_t>(c));
    }
  }
  if (utf16.empty()) return std::vector<std::size_t>{};
  auto breaks = detail::utf16SentenceBreaks(utf16, locale);
  if (!breaks) return breaks;
  // Back to byte offsets, walking both texts once (the breaks rise); a break inside a surrogate
  // pair goes to the end of its character.
  std::vector<std::size_t> out;
  out.reserve(breaks->size() + 1);
  std::size_t byte = 0, unit = 0;
  for (const std::size_t b : *breaks) {
    while (unit < b && byte < text.size()) {
      char32_t c = 0;
      byte += next(text, byte, c);
      unit += c >= 0x10000 ? 2 : 1;
    }
    if (byte > (out.empty() ? 0 : out.back())) out.push_back(byte);
  }
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace tv::platform
