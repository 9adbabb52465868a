#include "transcribe/words.h"

#include <cerrno>
#include <fstream>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/paths.h"
#include "base/text.h"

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

// SAX events of [{"text":...,...},...], read by the rules of parseWords: the "text" strings of
// the objects in the list go to onText, other members are skipped whatever they hold, null
// counts as nothing (as the document, an entry or a text), and any other shape is a fault.
class WordTexts : public nlohmann::json_sax<Json> {
 public:
  explicit WordTexts(const std::function<bool(std::string_view)>& onText) : onText_(onText) {}
  bool stopped = false;  // by onText, not by a fault

  bool null() override { return true; }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ < kWord) return false;
    if (depth_ == kWord && isText_ && !onText_(s)) {
      stopped = true;
      return false;
    }
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == kWord) isText_ = equalFoldAscii(k, "text");
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == kList) isText_ = false;
    return open();
  }
  bool start_array(std::size_t) override { return depth_ == 0 ? ++depth_ : depth_ != kList && open(); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static constexpr int kList = 1, kWord = 2;  // depths; deeper is inside a skipped member

  // A number or the like: a fault as an entry or as a word's text, skipped elsewhere in a word.
  bool scalar() const { return depth_ > kWord || (depth_ == kWord && !isText_); }
  // An object or list: a word in the list, skipped as a word's member unless it is the text.
  bool open() {
    if (depth_ < kList || (depth_ == kWord && isText_)) return false;
    ++depth_;
    return true;
  }

  const std::function<bool(std::string_view)>& onText_;
  int depth_ = 0;
  bool isText_ = false;  // the word's member being read is its "text"
};

}  // namespace

Status forEachWordText(const std::filesystem::path& file, const std::function<bool(std::string_view)>& onText) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail(
        Error::system("open", pathToUtf8(file), std::error_code(errno ? errno : ENOENT, std::generic_category())));
  }
  WordTexts sax(onText);
  if (!Json::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, false) && !sax.stopped) {
    return fail("read " + pathToUtf8(file) + ": not a word list");
  }
  return {};
}

}  // namespace tv
