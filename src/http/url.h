// URL pieces as the server and router need them: percent-decoding, the clean form of a path,
// the split of a request-target and the lookup of a query value. Pure functions, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::http {

// s with each "%XX" replaced by its byte (and "+" by a blank when plusIsSpace); nullopt when a
// "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace = false);

// The clean form of a URL path: rooted, no empty, "." or ".." segments, a trailing "/" kept
// ("/a//b/../c/" gives "/a/c/"; "" gives "/").
std::string cleanPath(std::string_view path);

// The pieces of path between its "/"s, as they are: "a//b/" gives "a", "", "b" and ""; "" gives
// one empty piece. Views into path.
std::vector<std::string_view> splitAtSlashes(std::string_view path);

struct TargetParts {
  std::string path;      // still escaped
  std::string rawQuery;  // after "?", without it
};
// Splits a request-target: "/path?query", "*", or an absolute URL "scheme://host/path?query".
// nullopt for anything else.
std::optional<TargetParts> splitTarget(std::string_view target);

// The first value of key in a query string: pairs split at "&", key and value at the first
// "=", both decoded with "+" as a blank. Pairs holding ";" or a bad escape are skipped.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace tv::http
