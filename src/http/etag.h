// Entity tags in conditional request headers (If-Match, If-None-Match, If-Range).
//
// Pure functions; safe from any thread.
#pragma once

#include <string_view>
#include <utility>

namespace tv::http {

// Splits the first entity tag ("xyz" or W/"xyz", after blanks) off a list: the tag as written
// and the rest after it. An empty tag when s does not start with a well-formed one.
std::pair<std::string_view, std::string_view> scanEtag(std::string_view s);

// Whether an If-None-Match list matches etag (a strong tag, quotes included): it holds "*" or,
// by the weak comparison, etag itself, before the list ends or turns malformed.
bool noneMatchHits(std::string_view list, std::string_view etag);

}  // namespace tv::http
