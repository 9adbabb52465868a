/*
 * Tests a name's length, bytes and last character first, then compares its stem with the device
 * names.
 */
#include "base/file_name.h"

#include "base/text.h"

namespace tv {

namespace {

bool reservedDevice(std::string_view name) {
  // Without a dot, find gives npos and the whole name is the stem.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equalFoldAscii(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3), rest = stem.substr(3);
  if (!equalFoldAscii(prefix, "COM") && !equalFoldAscii(prefix, "LPT")) return false;
  // Only a single digit counts: "com1.txt" is refused, while "COM10" leaves "10" and passes.
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
  return rest == "\xc2\xb9" || rest == "\xc2\xb2" || rest == "\xc2\xb3";  // UTF-8 of ¹ ² ³
}

}  // namespace

bool portableFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  for (const char c : name) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  if (name.find_first_of("/\\:<>\"|?*") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !reservedDevice(name);
}

}  // namespace tv
