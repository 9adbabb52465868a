#include "platform/sentence_breaks.h"

#include "base/text.h"

namespace tv::platform {

Result<std::vector<std::size_t>> sentenceBreaks(std::string_view text, const char* locale) {
  // UTF-16 for ICU, and for each of its units the byte offset of the character it starts.
  std::u16string utf16;
  std::vector<std::size_t> byteAt;
  utf16.reserve(text.size());
  byteAt.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = decodeUtf8(text, i, c);
    byteAt.push_back(i);
    if (c >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      byteAt.push_back(i);
    } else {
      utf16.push_back(static_cast<char16_t>(c));
    }
    i += n == 0 ? 1 : n;
  }
  byteAt.push_back(text.size());
  if (utf16.empty()) return std::vector<std::size_t>{};
  auto breaks = detail::utf16SentenceBreaks(utf16, locale);
  if (!breaks) return breaks;
  std::vector<std::size_t> out;
  out.reserve(breaks->size() + 1);
  for (const std::size_t b : *breaks) {
    const std::size_t at = byteAt[std::min(b, utf16.size())];
    if (at > (out.empty() ? 0 : out.back())) out.push_back(at);
  }
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace tv::platform
