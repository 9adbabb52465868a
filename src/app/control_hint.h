// The error reply with the sentence a person reads first: the reply's text stays the program's
// own (the page shows it behind Details, the log has it), and the header Tavrune-Hint carries
// the sentence, percent-encoded UTF-8 (the page decodes it with decodeURIComponent), since a
// header holds only ASCII and a file or phone name need not be.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace tv {

inline constexpr std::string_view kHintHeader = "Tavrune-Hint";

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percentEncode(std::string_view text);

// errorReply with the hint header when hint is not empty.
void hintedErrorReply(http::Response& res, int status, std::string_view message, std::string_view hint);

}  // namespace tv
