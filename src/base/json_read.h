// Reading JSON with the rules every reader of the program follows:
//  - only the first JSON value of the text counts; whatever follows it is ignored;
//  - bytes that are not valid UTF-8 are read as U+FFFD rather than failing the whole text;
//  - object keys match field names without regard to letter case, an exact match winning;
//    unknown keys are ignored; a missing key or null leaves the field unchanged;
//  - a value of the wrong type is an error (a string for a number, 1.5 for a whole number).
// Pure functions over nlohmann::json; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

using Json = nlohmann::json;

// The first JSON value of text.
Result<Json> parseJson(std::string_view text);

// The member of obj named key (exact match first, then regardless of letter case), or nullptr
// when obj is not an object or has no such member.
const Json* member(const Json& obj, std::string_view key);

// Reads obj[key] into out by the rules above. obj must be an object (checked by the caller, or
// use requireObject).
Status readField(const Json& obj, std::string_view key, std::string& out);
Status readField(const Json& obj, std::string_view key, std::int64_t& out);
Status readField(const Json& obj, std::string_view key, double& out);
Status readField(const Json& obj, std::string_view key, bool& out);

// An error unless v is an object (null counts as an empty object, as it leaves every field
// unchanged).
Status requireObject(const Json& v);

}  // namespace tv
