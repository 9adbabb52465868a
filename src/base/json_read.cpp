/*
 * Parses text into a Json tree and copies single members out of it into typed variables. Each
 * readField overload finds its member through member, checks the type and only then writes to out,
 * so a failure leaves out as it was. Since member gives nullptr for a value that is not an object,
 * readField would report success on one; requireObject has to come first to catch that.
 */
#include "base/json_read.h"

#include "base/text.h"

namespace tv {

Result<Json> parseJson(std::string_view text) {
  // Declared out here because text becomes a view of it and the parse below still reads it.
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = validUtf8(text);
    text = repaired;
  }
  // A non-strict parse stops after the first complete value instead of demanding the end of
  // the input.
  Json v;
  try {
    // The true makes the parser throw on bad input, which the catch turns into an error value.
    nlohmann::detail::json_sax_dom_parser<Json> sax(v, true);
    Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, false);
  } catch (const Json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
  return v;
}

namespace {

Error typeError(std::string_view key, std::string_view want, const Json& v) {
  return Error(std::string("json: cannot read ") + v.type_name() + " into " + std::string(want) + " field \"" +
               std::string(key) + "\"");
}

}  // namespace

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  const std::string folded = toLower(key);
  // Reached only when the exact lookup misses. Keys are iterated in sorted order, so for "name" an
  // object with "NAME" and "Name" yields "NAME".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (toLower(it.key()) == folded) return &*it;
  }
  return nullptr;
}

Status requireObject(const Json& v) {
  if (v.is_object() || v.is_null()) return {};
  return fail(std::string("json: cannot read ") + v.type_name() + " into an object");
}

Status readField(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(key, "string", *v));
  out = v->get<std::string>();
  return {};
}

Status readField(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_integer()) {
    // Non-negative integers are parsed as unsigned, and one above INT64_MAX would turn negative in
    // out: 9223372036854775808 is refused here.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail(typeError(key, "integer", *v));
    }
    out = v->get<std::int64_t>();
    return {};
  }
  // Floating-point values end here too, even whole ones such as 1.0.
  return fail(typeError(key, "integer", *v));
}

Status readField(const Json& obj, std::string_view key, double& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_number()) return fail(typeError(key, "number", *v));
  out = v->get<double>();
  return {};
}

Status readField(const Json& obj, std::string_view key, bool& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return fail(typeError(key, "boolean", *v));
  out = v->get<bool>();
  return {};
}

}  // namespace tv
