// What the control API's handlers share: the JSON answer and the cap on JSON request bodies.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/message.h"

namespace tv {

// JSON bodies of the control API are a few hundred bytes; anything past this is refused
// without being read.
inline constexpr std::size_t kMaxJsonBody = 1 << 20;

// Status 200, Content-Type "application/json", Cache-Control "no-store" (answers name books
// and phones), the compact JSON and one line feed. A failed write (the page went away) is
// ignored.
void writeJson(http::Response& res, std::string_view json);

}  // namespace tv
