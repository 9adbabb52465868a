// Hexadecimal text: digests and random codes are written in it, URLs and ebook references
// escape bytes with it. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// The value of an ASCII hex digit (either case), or -1 for any other byte.
int hexDigitValue(char c);
// Two lower-case hex digits for each byte.
std::string hexEncode(std::string_view bytes);
// The bytes of a hexadecimal text (either letter case); nullopt for an odd length or a
// character that is not a hex digit.
std::optional<std::string> hexDecode(std::string_view hex);
// text with every byte for which plain is false written as %XX (upper-case digits).
std::string percentEncode(std::string_view text, bool (*plain)(unsigned char));

}  // namespace tv
