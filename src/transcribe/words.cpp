#include "transcribe/words.h"

#include "base/json_read.h"
#include "base/json_writer.h"

namespace tv {

std::string formatWords(const std::vector<TimedWord>& words) {
  std::string out = "[";
  for (const TimedWord& w : words) {
    if (out.size() > 1) out.push_back(',');
    out.append("{\"text\":");
    appendJsonString(out, w.text);
    out.append(",\"start\":");
    appendJsonNumber(out, w.start);
    out.append(",\"end\":");
    appendJsonNumber(out, w.end);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Result<std::vector<TimedWord>> parseWords(std::string_view json) {
  auto doc = parseJson(json);
  if (!doc) return fail(doc.error());
  std::vector<TimedWord> words;
  if (doc->is_null()) return words;
  if (!doc->is_array()) {
    return fail(std::string("json: cannot read ") + doc->type_name() + " into a word list");
  }
  words.reserve(doc->size());
  for (const Json& entry : *doc) {
    if (auto ok = requireObject(entry); !ok) return fail(ok.error());
    TimedWord w;
    if (auto ok = readField(entry, "text", w.text); !ok) return fail(ok.error());
    if (auto ok = readField(entry, "start", w.start); !ok) return fail(ok.error());
    if (auto ok = readField(entry, "end", w.end); !ok) return fail(ok.error());
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace tv
