// HTTP dates: written as RFC 1123 in GMT ("Mon, 02 Jan 2006 15:04:05 GMT"); read in that form
// and in the two older ones clients still send, RFC 850 ("Monday, 02-Jan-06 15:04:05 GMT") and
// asctime ("Mon Jan  2 15:04:05 2006"). Whole seconds since the Unix epoch, UTC. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::http {

std::string formatHttpDate(std::int64_t unixSeconds);
// nullopt for any other form, or a date that does not exist (31 April, hour 24).
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace tv::http
