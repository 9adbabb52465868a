// Text helpers over UTF-8 on utf8proc: Unicode lower-casing, white space and repair of invalid
// UTF-8. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// Unicode white space: the characters with the White_Space property (blanks, tabs, line ends,
// U+0085, U+00A0, U+2000..U+200A, U+2028, U+2029, U+3000 and the like).
bool isSpace(char32_t c);

// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// a == b regardless of ASCII letter case (HTTP names and tokens).
bool equalFoldAscii(std::string_view a, std::string_view b);

// Every character lower-cased by its Unicode mapping; bytes that are not valid UTF-8 become
// U+FFFD.
std::string toLower(std::string_view s);

bool isValidUtf8(std::string_view s);
// s with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view s);

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when the bytes there are not
// valid UTF-8 (then c is U+FFFD and the caller skips one byte).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c);
void appendUtf8(std::string& out, char32_t c);

}  // namespace tv
