#include "overlay/sentence_marks.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include "base/text.h"
#include "library/strict_xml.h"
#include "match/reader_words.h"
#include "platform/sentence_breaks.h"

namespace tv {

namespace {

// The program's speech engine hears English; "ss=standard" keeps "Mr." and the like inside
// their sentence.
constexpr const char* kLocale = "en@ss=standard";
constexpr std::string_view kParagraph = "\xE2\x80\xA9";  // U+2029

bool isOneOf(std::string_view name, std::span<const std::string_view> sorted) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// Elements inside a line of text; sorted.
constexpr std::array<std::string_view, 35> kInline = {
    "a",     "abbr", "acronym", "b",      "bdi", "bdo",   "big",  "cite", "code", "data", "del", "dfn",
    "em",    "font", "i",       "ins",    "kbd", "label", "mark", "q",    "rb",   "ruby", "s",   "samp",
    "small", "span", "strike",  "strong", "sub", "sup",   "time", "tt",   "u",    "var",  "wbr"};
// Elements that stand between words like a blank.
constexpr std::array<std::string_view, 2> kBlank = {"br", "img"};
// Elements whose text is not read aloud (a nav is a table of contents or a list of landmarks);
// sorted.
constexpr std::array<std::string_view, 7> kUnread = {"head", "math", "nav", "script", "style", "svg", "template"};
// Elements whose content cannot hold a span; sorted.
constexpr std::array<std::string_view, 3> kNoSpan = {"option", "textarea", "title"};
static_assert(std::is_sorted(kInline.begin(), kInline.end()) && std::is_sorted(kBlank.begin(), kBlank.end()) &&
              std::is_sorted(kUnread.begin(), kUnread.end()) && std::is_sorted(kNoSpan.begin(), kNoSpan.end()));

// A stretch of the read text that came from one piece of character data.
struct Fragment {
  std::size_t from = 0;  // its bytes in the parsed document: [from, to)
  std::size_t to = 0;
  std::size_t at = 0;  // its bytes in the read text: [at, at + size)
  std::size_t size = 0;
  std::size_t run = 0;     // fragments of one run stand in one element with no tag between them
  bool exact = false;      // the parsed bytes are the text itself (no reference, no line end pair)
  bool spans = false;      // a span may wrap its text
  std::size_t prefix = 0;  // the namespace prefix of its element (TextReader::prefixes)
};

// Reads the text of a content document and where each piece of it stands.
class TextReader : public StrictXml {
 public:
  explicit TextReader(std::string_view doc) : StrictXml(doc, XmlEntities::kXhtml) {}

  std::string text;                       // the read text: character data, blanks, paragraph marks
  std::vector<Fragment> fragments;        // rising in at
  std::vector<std::string> prefixes{""};  // the distinct prefixes of elements, with their ":"
  std::unordered_set<std::string> ids;    // every id in the document

  std::size_t source(std::size_t parsedAt) const { return sourceOffset(parsedAt); }

 private:
  struct Open {
    std::string name;    // local name
    std::size_t prefix;  // of its start tag, in prefixes
    bool spans = false;
  };

  void onStart(int depth, std::string_view name, const Attrs& attrs) override {
    for (const auto& [key, value] : attrs) {
      if (key == "id") ids.insert(value);
    }
    if (unreadFrom_ == 0 && isOneOf(name, kUnread)) unreadFrom_ = depth;
    if (bodyFrom_ == 0 && name == "body") bodyFrom_ = depth;
    open_.push_back({std::string(name), prefixIndex(startTagPrefix()), !isOneOf(name, kNoSpan)});
    boundary(name);
  }

  void onEnd(int depth) override {
    if (!open_.empty()) {
      boundary(open_.back().name);
      open_.pop_back();
    }
    if (unreadFrom_ == depth) unreadFrom_ = 0;
    if (bodyFrom_ == depth) bodyFrom_ = 0;
  }

  void onText(int, std::string_view piece) override {
    if (bodyFrom_ == 0 || unreadFrom_ != 0 || open_.empty()) return;
    const auto [from, to] = eventBytes();
    const bool cdata = inCdata();
    const bool exact = !cdata && parsed().substr(from, to - from) == piece;
    if (cdata != lastCdata_) {
      ++run_;
      lastCdata_ = cdata;
    }
    const std::size_t at = text.size();
    for (char c : piece) text.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    if (!fragments.empty()) {
      Fragment& last = fragments.back();
      if (last.run == run_ && last.exact && exact && last.to == from && last.at + last.size == at) {
        last.to = to;
        last.size += piece.size();
        return;
      }
    }
    fragments.push_back({from, to, at, piece.size(), run_, exact, open_.back().spans && !cdata, open_.back().prefix});
  }

  // Every tag ends a run; a tag other than an inline one parts words or paragraphs.
  void boundary(std::string_view name) {
    ++run_;
    if (bodyFrom_ == 0 || unreadFrom_ != 0) return;
    if (isOneOf(name, kInline)) return;
    if (isOneOf(name, kBlank)) {
      text.push_back(' ');
    } else if (!text.ends_with(kParagraph)) {
      text.append(kParagraph);
    }
  }

  std::size_t prefixIndex(const std::string& prefix) {
    const auto it = std::find(prefixes.begin(), prefixes.end(), prefix);
    if (it != prefixes.end()) return static_cast<std::size_t>(it - prefixes.begin());
    prefixes.push_back(prefix);
    return prefixes.size() - 1;
  }

  // The namespace prefix of the start tag being read, with its colon ("<h:p ...>" gives "h:");
  // none where the name has no prefix as the reader's local names see it (":p", "h:").
  std::string startTagPrefix() const {
    const auto [from, to] = eventBytes();
    const std::string_view tag = parsed().substr(from, to - from);
    const std::size_t nameEnd = std::min(tag.find_first_of(" \t\r\n/>", 1), tag.size());
    const std::string_view qname = tag.substr(std::min<std::size_t>(1, tag.size()), nameEnd > 0 ? nameEnd - 1 : 0);
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) return {};
    return std::string(qname.substr(0, colon + 1));
  }

  std::vector<Open> open_;
  int unreadFrom_ = 0;  // depth of the open element that is not read, 0 for none
  int bodyFrom_ = 0;    // depth of the open body, 0 for none
  std::size_t run_ = 0;
  bool lastCdata_ = false;
};

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The offset just past the white space at text[at] (or at when there is none there).
std::size_t spaceAt(std::string_view text, std::size_t at) {
  char32_t c = 0;
  const std::size_t n = decodeUtf8(text, at, c);
  return n > 0 && isSpace(c) ? at + n : at;
}

// The length of the white space that ends text[0, end) (0 when none).
std::size_t spaceBefore(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t start = end - 1;  // the last character's first byte
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  const std::size_t n = decodeUtf8(text, start, c);
  return n == end - start && isSpace(c) ? n : 0;
}

// An id prefix that no id of the document starts with.
std::string idPrefix(const std::unordered_set<std::string>& ids) {
  for (std::size_t k = 0;; ++k) {
    std::string prefix = k == 0 ? "tvs" : "tvs" + std::to_string(k) + "-";
    const bool taken =
        std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return id.starts_with(prefix); });
    if (!taken) return prefix;
  }
}

struct Insertion {
  std::size_t at;  // offset in the original document
  bool start;      // a start tag (after the end tags at the same offset)
  std::string tag;
};

// A piece of a sentence in the read text, [from, to), within one run.
struct Piece {
  std::size_t from, to;
  std::size_t fragment;  // the fragment where it starts
  std::size_t firstWord = 0, endWord = 0;
};

class Marker {
 public:
  Marker(const TextReader& reader, std::string_view original) : r_(reader), original_(original) {}

  Result<MarkedDocument> run() {
    auto ends = platform::sentenceBreaks(r_.text, kLocale);
    if (!ends) return fail(ends.error());
    prefix_ = idPrefix(r_.ids);
    std::size_t from = 0, sentence = 0;
    for (const std::size_t end : *ends) {
      if (sentenceOf(from, end, sentence + 1)) ++sentence;
      from = end;
    }
    doc_.xhtml = withInsertions();
    return std::move(doc_);
  }

 private:
  // Marks the pieces of the sentence [from, to) of the text; false when none gets a span.
  bool sentenceOf(std::size_t from, std::size_t to, std::size_t number) {
    std::vector<Piece> pieces;
    auto f = std::upper_bound(r_.fragments.begin(), r_.fragments.end(), from,
                              [](std::size_t at, const Fragment& x) { return at < x.at + x.size; });
    for (; f != r_.fragments.end() && f->at < to; ++f) {
      const std::size_t a = std::max(from, f->at), b = std::min(to, f->at + f->size);
      const std::size_t index = static_cast<std::size_t>(f - r_.fragments.begin());
      if (!pieces.empty() && r_.fragments[pieces.back().fragment].run == f->run) {
        pieces.back().to = b;
      } else {
        pieces.push_back({a, b, index});
      }
    }
    // Words, each stretch between blanks by itself, to the piece where the stretch starts.
    std::size_t p = 0;
    const auto reach = [&](std::size_t piece) {
      for (; p < piece; ++p) pieces[p + 1].firstWord = pieces[p + 1].endWord = doc_.words.size();
    };
    if (!pieces.empty()) pieces[0].firstWord = pieces[0].endWord = doc_.words.size();
    for (std::size_t at = from; at < to;) {
      const std::size_t past = spaceAt(r_.text, at);
      if (past != at) {
        at = past;
        continue;
      }
      std::size_t end = at;
      while (end < to && spaceAt(r_.text, end) == end) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(r_.text, end, c);
        end += n == 0 ? 1 : n;
      }
      end = std::min(end, to);
      std::size_t q = p;
      while (q + 1 < pieces.size() && pieces[q + 1].from <= at) ++q;
      reach(q);
      const auto words = readerWords(std::string_view(r_.text).substr(at, end - at));
      doc_.words.insert(doc_.words.end(), words.begin(), words.end());
      if (!pieces.empty()) pieces[p].endWord = doc_.words.size();
      at = end;
    }
    if (!pieces.empty()) reach(pieces.size() - 1);
    std::size_t made = 0;
    for (const Piece& piece : pieces) {
      if (!r_.fragments[piece.fragment].spans) continue;
      // A piece holding only the end of a word begun before it ("graph" of
      // "para<b>graph</b>") is read too, within the time of the words around it.
      if (piece.firstWord == piece.endWord &&
          readerWords(std::string_view(r_.text).substr(piece.from, piece.to - piece.from)).empty()) {
        continue;
      }
      std::string id = prefix_ + std::to_string(number);
      if (made > 0) id += "-" + std::to_string(made + 1);
      if (span(piece, id)) ++made;
    }
    return made > 0;
  }

  // Places the span of a piece, trimmed of white space; false when nothing is left of it.
  bool span(const Piece& piece, const std::string& id) {
    std::size_t a = piece.from, b = piece.to;
    for (std::size_t next; a < b && (next = spaceAt(r_.text, a)) != a;) a = next;
    for (std::size_t n; b > a && (n = spaceBefore(r_.text, b)) > 0;) b -= n;
    if (a >= b) return false;
    const std::size_t start = sourceOf(a, false), end = sourceOf(b, true);
    if (start >= end) return false;
    const std::string& prefix = r_.prefixes[r_.fragments[piece.fragment].prefix];
    insertions_.push_back({start, true, "<" + prefix + "span id=\"" + id + "\">"});
    insertions_.push_back({end, false, "</" + prefix + "span>"});
    doc_.spans.push_back({id, piece.firstWord, piece.endWord, codePoints(std::string_view(r_.text).substr(a, b - a))});
    return true;
  }

  // The offset in the original document of the text offset at, which starts (or ends, for an
  // end) a character of a fragment. A reference or a line end pair is never cut: an offset
  // inside one's text takes its whole.
  std::size_t sourceOf(std::size_t at, bool isEnd) const {
    auto f = std::upper_bound(r_.fragments.begin(), r_.fragments.end(), at - (isEnd ? 1 : 0),
                              [](std::size_t x, const Fragment& g) { return x < g.at; });
    const Fragment& g = *(f - 1);
    std::size_t parsed = 0;
    if (g.exact) {
      parsed = g.from + (at - g.at);
    } else {
      parsed = isEnd ? g.to : g.from;
    }
    return r_.source(parsed);
  }

  std::string withInsertions() {
    std::stable_sort(insertions_.begin(), insertions_.end(), [](const Insertion& x, const Insertion& y) {
      return x.at != y.at ? x.at < y.at : (!x.start && y.start);
    });
    std::string out;
    std::size_t tags = 0;
    for (const Insertion& i : insertions_) tags += i.tag.size();
    out.reserve(original_.size() + tags);
    std::size_t copied = 0;
    for (const Insertion& i : insertions_) {
      out.append(original_.substr(copied, i.at - copied));
      out.append(i.tag);
      copied = i.at;
    }
    out.append(original_.substr(copied));
    return out;
  }

  const TextReader& r_;
  std::string_view original_;
  std::string prefix_;
  MarkedDocument doc_;
  std::vector<Insertion> insertions_;
};

}  // namespace

Result<std::optional<MarkedDocument>> markSentences(std::string_view xhtml) {
  TextReader reader(xhtml);
  if (!reader.run()) return std::optional<MarkedDocument>();
  auto marked = Marker(reader, xhtml).run();
  if (!marked) return fail(marked.error());
  return std::optional<MarkedDocument>(std::move(*marked));
}

}  // namespace tv
