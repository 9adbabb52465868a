/*
 * Builds error replies that can carry a percent-encoded sentence in a header.
 */
#include "app/control_hint.h"

#include "base/hex.h"

namespace tv {

std::string percentEncode(std::string_view text) {
  // Bytes are tested one by one, so "é", two bytes in UTF-8, becomes two escapes.
  return percentEncode(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

void hintedErrorReply(http::Response& res, int status, std::string_view message, std::string_view hint) {
  if (!hint.empty()) res.setHeader(std::string(kHintHeader), percentEncode(hint));
  http::errorReply(res, status, message);
}

}  // namespace tv
