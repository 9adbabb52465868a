#include "app/control_hint.h"

namespace tv {

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void hintedErrorReply(http::Response& res, int status, std::string_view message, std::string_view hint) {
  if (!hint.empty()) res.setHeader(std::string(kHintHeader), percentEncode(hint));
  http::errorReply(res, status, message);
}

}  // namespace tv
