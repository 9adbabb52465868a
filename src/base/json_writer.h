// The one JSON writer of the program. It writes the exact forms every record, answer and word
// list needs:
//  - strings: `"` and `\` escaped; \n \r \t \b \f short; other bytes below 0x20 as \u00xx;
//    <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028, \u2029; each byte that
//    is not part of valid UTF-8 as \ufffd;
//  - numbers: integers plainly; doubles as the shortest decimal that reads back to the same
//    value, never with an exponent, whole numbers without a decimal point (1200, 2400.5);
//  - compact by default; with an indent, one member per line with ": " after keys and empty
//    containers as {} and [] (the form of meta.json).
// Keys are written in the order the caller gives them: records in field order, maps sorted by
// the caller. A JsonWriter is a plain value used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

void appendJsonString(std::string& out, std::string_view s);
void appendJsonNumber(std::string& out, double v);

class JsonWriter {
 public:
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& number(double v);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A value already written as JSON by another writer (compact form).
  JsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  void open(char c);
  void close(char c);

  struct Level {
    std::size_t count = 0;
  };
  std::string out_;
  std::vector<Level> levels_;
  int indent_;
  bool afterKey_ = false;
};

}  // namespace tv
