// The standard reason phrases of HTTP status codes, for the status lines our servers write and
// for the messages that name what another server answered. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace tv {

// The reason phrase of code ("Not Found"); empty when the code is not a registered one.
std::string_view reasonPhrase(long code);

}  // namespace tv
