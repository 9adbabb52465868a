/*
 * Builds JSON by appending to one string, while levels_ keeps a member count for each open
 * container. A value or key first goes through beforeValue, which adds the comma and line break
 * that are due. key then sets afterKey_, so that the value after it is written directly behind the
 * colon. Callers must close each container they open and follow each key with exactly one value.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace tv {

namespace {
// ASCII that is written as it is.
bool isPlain(unsigned char b) {
  // Bytes from 0x80 up are left to the UTF-8 decoding in appendJsonString.
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}
}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t run = i;
    while (run < s.size() && isPlain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      // Copies a whole stretch of plain characters at once, so only the special ones take the
      // slower path below.
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<': out.append("\\u003c"); break;
        case '>': out.append("\\u003e"); break;
        case '&': out.append("\\u0026"); break;
        default:
          if (b < 0x20) {
            out.append("\\u00").push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    char32_t c;
    const auto n = decodeUtf8(s, i, c);
    if (n == 0) {
      out.append("\\ufffd");
      // Moves on by one byte only, so a valid character right after a bad byte is still decoded.
      ++i;
    } else if (c == 0x2028) {
      out.append("\\u2028");
      i += n;
    } else if (c == 0x2029) {
      out.append("\\u2029");
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

void appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;  // JSON has no form for them; nothing we store is one.
  char buf[400];                 // the longest fixed form of a double is 309 digits before the point + 17 after
  // Without a precision, to_chars gives the fewest digits that read back to the same value. Tiny
  // values need the most room: 5e-324 takes "0." and 324 decimals, 326 characters, which still
  // fits.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void JsonWriter::newline() {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  // With an indent of 2 and two open containers, the line starts with 4 blanks.
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  // The count is 0 for the first member, so no comma precedes it. In an object only the key gets
  // this far, so a key and its value count once.
  if (levels_.back().count++ > 0) out_.push_back(',');
  newline();
}

void JsonWriter::open(char c) {
  beforeValue();
  out_.push_back(c);
  // Pushed after beforeValue, so that the new container is counted and indented as a member of its
  // parent.
  levels_.push_back({});
}

void JsonWriter::close(char c) {
  const bool empty = levels_.back().count == 0;
  // Popped before newline, so the closing bracket lines up with the line that opened the
  // container. The emptiness had to be read before that.
  levels_.pop_back();
  if (!empty) newline();
  out_.push_back(c);
}

JsonWriter& JsonWriter::beginObject() {
  open('{');
  return *this;
}
JsonWriter& JsonWriter::endObject() {
  close('}');
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  open('[');
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  beforeValue();
  appendJsonString(out_, k);
  out_.append(indent_ > 0 ? ": " : ":");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  beforeValue();
  appendJsonNumber(out_, v);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  beforeValue();
  // Written without passing through a double, so values above 2^53 such as 9007199254740993 keep
  // every digit.
  out_.append(std::to_string(v));
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  // Copied without escaping or indenting; json must be one complete value.
  out_.append(json);
  return *this;
}

}  // namespace tv
