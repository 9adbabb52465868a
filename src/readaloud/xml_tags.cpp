/*
 * Lets a document be changed by patching its text in place of writing it out anew. xmlTags parses
 * it and notes the tags with their byte offsets, setAttribute and removeAttributes rewrite the raw
 * text of a single tag, and TextEdits puts new pieces into the original. Offsets refer to the
 * original document, so edits can be gathered first and are applied together.
 */
#include "readaloud/xml_tags.h"

#include <algorithm>

#include "library/strict_xml.h"

namespace tv {

namespace {

class TagReader : public StrictXml {
 public:
  explicit TagReader(std::string_view doc) : StrictXml(doc) {}
  std::vector<XmlTag> tags;

 protected:
  void onStart(int depth, std::string_view name, const Attrs& attrs) override {
    const auto [from, to] = eventBytes();
    XmlTag t;
    t.kind = XmlTag::Kind::kStart;
    t.depth = depth;
    t.name = std::string(name);
    t.attrs = attrs;
    // Taken before the tag's own name is pushed, and in onEnd after it is popped, so path holds
    // only the ancestors, outermost first, and is the same for both tags of an element.
    t.path = open_;
    t.at = from;
    t.size = to - from;
    open_.push_back(t.name);
    starts_.push_back(tags.size());
    tags.push_back(std::move(t));
  }
  void onEnd(int depth) override {
    const auto [from, to] = eventBytes();
    open_.pop_back();
    XmlTag& start = tags[starts_.back()];
    starts_.pop_back();
    // The end of an empty element covers no bytes of its own, so its start is marked kEmpty and no
    // end tag is recorded.
    if (to == from) {
      start.kind = XmlTag::Kind::kEmpty;
      return;
    }
    XmlTag t;
    t.kind = XmlTag::Kind::kEnd;
    t.depth = depth;
    t.name = start.name;
    t.path = open_;
    t.at = from;
    t.size = to - from;
    tags.push_back(std::move(t));
  }
  void onText(int, std::string_view) override {}

 private:
  std::vector<std::string> open_;
  std::vector<std::size_t> starts_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct AttrSpan {
  std::size_t from;  // the white space before the name
  std::size_t to;    // after the closing quote
  std::string_view name;
};

// The attributes of a raw start tag as written.
std::vector<AttrSpan> attributeSpans(std::string_view tag) {
  // In <item id="a" href="b"/> the spans are 5 to 12 and 12 to 21. Each takes in the white space
  // before it, so cutting one out leaves no gap.
  std::vector<AttrSpan> out;
  std::size_t i = 1;
  while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  for (;;) {
    const std::size_t from = i;
    while (i < tag.size() && isSpace(tag[i])) ++i;
    const std::size_t nameAt = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    if (i == nameAt) break;
    const std::string_view name = tag.substr(nameAt, i - nameAt);
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') break;
    ++i;
    while (i < tag.size() && isSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) break;
    // Looks for the same kind of quote, so a ">" or "/" inside a value does not end the scan.
    const auto close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
    out.push_back({from, i, name});
  }
  return out;
}

// Where a new attribute goes: before "/>" or ">", after any white space that precedes them.
std::size_t tagEnd(std::string_view tag) {
  std::size_t end = tag.size();
  if (end > 0 && tag[end - 1] == '>') --end;
  if (end > 0 && tag[end - 1] == '/') --end;
  while (end > 0 && isSpace(tag[end - 1])) --end;
  return end;
}

}  // namespace

std::optional<std::string_view> XmlTag::attr(std::string_view local) const {
  for (const auto& [k, v] : attrs) {
    if (k == local) return std::string_view(v);
  }
  return std::nullopt;
}

// The whole path from the root must match, not just its last names.
bool XmlTag::under(std::initializer_list<std::string_view> above) const {
  if (path.size() != above.size()) return false;
  return std::equal(path.begin(), path.end(), above.begin());
}

std::optional<std::vector<XmlTag>> xmlTags(std::string_view doc) {
  TagReader reader(doc);
  if (!reader.run()) return std::nullopt;
  return std::move(reader.tags);
}

void TextEdits::replace(std::size_t at, std::size_t size, std::string text) {
  edits_.push_back({at, size, std::move(text)});
}

std::string TextEdits::apply(std::string_view original) const {
  std::vector<const Edit*> order;
  for (const Edit& e : edits_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Edit* a, const Edit* b) { return a->at < b->at; });
  std::string out;
  out.reserve(original.size());
  std::size_t done = 0;
  for (const Edit* e : order) {
    // Insertions at one offset are all kept, in the order they were added, because an edit of size
    // 0 does not move done past it. After an edit that replaces text, one that starts inside it or
    // at its start is dropped.
    if (e->at < done) continue;  // overlapping edits: the first wins
    out.append(original.substr(done, e->at - done));
    out.append(e->text);
    done = e->at + e->size;
  }
  out.append(original.substr(std::min(done, original.size())));
  return out;
}

// The text must not be escaped already, or its "&" is escaped again. The single quote is left
// alone, so in an attribute the result belongs between double quotes.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Replaces the attribute where it stands or adds it after the last one: <item id='a' /> with id
// "b" gives <item id="b" />, and with href "c" gives <item id='a' href="c" />. The name is
// compared as written, prefix included.
std::string setAttribute(std::string_view tag, std::string_view name, std::string_view value) {
  const std::string written = " " + std::string(name) + "=\"" + xmlEscape(value) + "\"";
  for (const AttrSpan& a : attributeSpans(tag)) {
    if (a.name == name) {
      return std::string(tag.substr(0, a.from)) + written + std::string(tag.substr(a.to));
    }
  }
  const std::size_t end = tagEnd(tag);
  return std::string(tag.substr(0, end)) + written + std::string(tag.substr(end));
}

std::string removeAttributes(std::string_view tag, bool (*drop)(std::string_view name)) {
  std::string out;
  std::size_t done = 0;
  for (const AttrSpan& a : attributeSpans(tag)) {
    if (!drop(a.name)) continue;
    out.append(tag.substr(done, a.from - done));
    done = a.to;
  }
  out.append(tag.substr(done));
  return out;
}

}  // namespace tv
