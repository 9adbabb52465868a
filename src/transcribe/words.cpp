#include "transcribe/words.h"

#include <cerrno>
#include <fstream>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/paths.h"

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

namespace {

// SAX events of [{"text":...,...},...]: the strings under "text" of the objects directly inside
// the list go to onText; any other shape stops the parse. null as the whole document or as an
// entry counts as no words, as parseWords reads it.
class WordTexts : public nlohmann::json_sax<Json> {
 public:
  explicit WordTexts(const std::function<void(std::string_view)>& onText) : onText_(onText) {}

  bool null() override { return true; }
  bool boolean(bool) override { return depth_ == 2; }
  bool number_integer(number_integer_t) override { return depth_ == 2; }
  bool number_unsigned(number_unsigned_t) override { return depth_ == 2; }
  bool number_float(number_float_t, const string_t&) override { return depth_ == 2; }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& s) override {
    if (depth_ != 2) return false;
    if (isText_) onText_(s);
    return true;
  }
  bool key(string_t& k) override {
    isText_ = k == "text";
    return true;
  }
  bool start_array(std::size_t) override { return depth_ == 0 && ++depth_; }
  bool end_array() override { return depth_-- == 1; }
  bool start_object(std::size_t) override { return depth_ == 1 && ++depth_; }
  bool end_object() override { return depth_-- == 2; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  const std::function<void(std::string_view)>& onText_;
  int depth_ = 0;  // 0 outside the list, 1 inside it, 2 inside a word
  bool isText_ = false;
};

}  // namespace

Status forEachWordText(const std::filesystem::path& file, const std::function<void(std::string_view)>& onText) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail(Error::system("open", pathToUtf8(file), std::error_code(errno ? errno : ENOENT, std::generic_category())));
  }
  WordTexts sax(onText);
  if (!Json::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, false)) {
    return fail("read " + pathToUtf8(file) + ": not a word list");
  }
  return {};
}

}  // namespace tv
