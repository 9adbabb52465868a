// The name under which this PC shows itself to phones, made from the machine's host name.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// host without a trailing ".local" (exact letter case, and only when something precedes it or
// it is the whole name), trimmed of white space; "PC" when nothing is left.
std::string computerName(std::string_view host);

}  // namespace tv
