/*
 * Edits documents as text at offsets found by a forward scan, so what lies outside the changed
 * places is copied byte for byte. The offsets from readHead hold only for the very string it
 * scanned, which is why htmlDocument replaces the DOCTYPE first and scans the result. When no
 * "</head>" is found, linkStyle changes nothing and htmlDocument changes the DOCTYPE at most. The
 * manifest properties come from plain substring searches.
 */
#include "readaloud/content_document.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "readaloud/xml_tags.h"

namespace tv {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The markup of a document up to its head's end, read by a plain scan (the documents need not
// be well-formed XML here, and no recursion means no depth to run out of): where the
// "</head>" tag is, and each <meta>'s place and http-equiv. Comments, CDATA sections,
// processing instructions and quoted attribute values are passed over, so a "</head>" or a
// "<meta" in them counts for nothing.
struct Head {
  struct Meta {
    std::size_t at = 0, size = 0;
    // Empty when the tag has no http-equiv with a value; such a <meta> is kept by htmlDocument.
    std::optional<std::string> equiv;
  };
  std::size_t end = kNone;  // offset of "</head>"
  std::vector<Meta> metas;
};

// Expects a whole tag from "<meta" to its ">". Each round takes at least one character of a name
// or breaks, so the loop ends on malformed tags too. The value comes back as written, with
// entities not decoded.
std::optional<std::string> httpEquiv(std::string_view tag) {
  std::size_t i = 5;  // past "<meta"
  while (i < tag.size()) {
    while (i < tag.size() && (isBlank(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t nameAt = i;
    while (i < tag.size() && !isBlank(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    const std::string_view name = tag.substr(nameAt, i - nameAt);
    if (name.empty()) break;
    while (i < tag.size() && isBlank(tag[i])) ++i;
    // An attribute without a value: i already stands at the next name, so the loop just goes on.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && isBlank(tag[i])) ++i;
    std::size_t valueAt = i, valueEnd = i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
      valueAt = i + 1;
      valueEnd = tag.find(tag[i], valueAt);
      if (valueEnd == kNone) break;
      i = valueEnd + 1;
    } else {
      while (i < tag.size() && !isBlank(tag[i]) && tag[i] != '>') ++i;
      valueEnd = i;
    }
    if (equalFoldAscii(name, "http-equiv")) return std::string(tag.substr(valueAt, valueEnd - valueAt));
  }
  return std::nullopt;
}

Head readHead(std::string_view doc) {
  Head head;
  std::size_t i = 0;
  while ((i = doc.find('<', i)) != kNone) {
    const std::string_view rest = doc.substr(i);
    // The search starts past the opener, so that the dashes of "<!-->" don't close the comment
    // they open. With no closer, i goes to the end of the document, which ends the scan without a
    // head end.
    const auto passOver = [&](std::size_t open, std::string_view close) {
      const std::size_t end = doc.find(close, i + open);
      i = end == kNone ? doc.size() : end + close.size();
    };
    if (rest.starts_with("<!--")) {
      passOver(4, "-->");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      passOver(9, "]]>");
      continue;
    }
    if (rest.starts_with("<?")) {
      passOver(2, "?>");
      continue;
    }
    // A ">" inside quotes doesn't end the tag: <meta content="a>b"> is one tag.
    char quote = 0;
    std::size_t end = i + 1;
    for (; end < doc.size(); ++end) {
      const char c = doc[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= doc.size()) break;
    const std::string_view tag = doc.substr(i, end + 1 - i);
    // The name keeps the "/" of an end tag, which is how "</head>" is told from "<head>", and
    // stops before the "/" of "<meta/>".
    std::size_t nameEnd = 1;
    if (nameEnd < tag.size() && tag[nameEnd] == '/') ++nameEnd;
    while (nameEnd < tag.size() && !isBlank(tag[nameEnd]) && tag[nameEnd] != '>' && tag[nameEnd] != '/') ++nameEnd;
    const std::string_view name = tag.substr(1, nameEnd - 1);
    if (equalFoldAscii(name, "/head")) {
      head.end = i;
      return head;
    }
    if (equalFoldAscii(name, "meta")) head.metas.push_back({i, tag.size(), httpEquiv(tag)});
    i = end + 1;
  }
  return head;
}

}  // namespace

std::string linkStyle(std::string_view xhtml, std::string_view href) {
  const auto at = readHead(xhtml).end;
  if (at == kNone) return std::string(xhtml);
  // As the last thing in the head, the link comes after the document's own styles, so its rules
  // win over theirs at equal specificity.
  return std::string(xhtml.substr(0, at)) + "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + xmlEscape(href) +
         "\"/>\n" + std::string(xhtml.substr(at));
}

namespace {

std::string htmlDoctype(std::string_view xhtml) {
  const auto at = xhtml.find("<!DOCTYPE");
  const auto root = xhtml.find("<html");
  // A "<!DOCTYPE" that comes after "<html" is content and not the declaration, so it is left
  // alone.
  if (at == std::string_view::npos || (root != std::string_view::npos && root < at)) return std::string(xhtml);
  // The end of the declaration: its ">", past quoted identifiers and an internal subset.
  char quote = 0;
  // Depth of "[": the ">" that ends an <!ENTITY ...> inside the internal subset must not be taken
  // for the end of the DOCTYPE.
  int subset = 0;
  std::size_t end = at + 9;
  for (; end < xhtml.size(); ++end) {
    const char c = xhtml[end];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++subset;
    } else if (c == ']') {
      --subset;
    } else if (c == '>' && subset <= 0) {
      break;
    }
  }
  // A declaration that never closes is left as it is, since its end can't be known.
  if (end >= xhtml.size()) return std::string(xhtml);
  return std::string(xhtml.substr(0, at)) + "<!DOCTYPE html>" + std::string(xhtml.substr(end + 1));
}

}  // namespace

std::string htmlDocument(std::string_view xhtml) {
  static constexpr std::string_view kKnown[] = {"content-type", "default-style", "refresh", "x-ua-compatible",
                                                "content-security-policy"};
  std::string in = htmlDoctype(xhtml);
  const Head head = readHead(in);
  if (head.end == kNone) return in;
  std::string out;
  // Everything in the input before done is already copied or dropped. The metas come in document
  // order and only blanks are skipped after one, so done never passes the next meta.at and the
  // subtraction can't wrap.
  std::size_t done = 0;
  for (const Head::Meta& meta : head.metas) {
    if (!meta.equiv) continue;
    if (std::ranges::any_of(kKnown, [&](std::string_view k) { return equalFoldAscii(*meta.equiv, k); })) continue;
    out.append(in, done, meta.at - done);
    done = meta.at + meta.size;
    while (done < in.size() && isBlank(in[done])) ++done;
  }
  out.append(in, done);
  return out;
}

std::string contentProperties(std::string_view xhtml) {
  std::string words;
  auto add = [&](std::string_view w) { words += (words.empty() ? "" : " ") + std::string(w); };
  // The ":svg" form finds elements written with a namespace prefix, such as "<s:svg".
  if (xhtml.find("<svg") != std::string_view::npos || xhtml.find(":svg") != std::string_view::npos) add("svg");
  if (xhtml.find("<math") != std::string_view::npos || xhtml.find(":math") != std::string_view::npos) add("mathml");
  if (xhtml.find("<script") != std::string_view::npos) add("scripted");
  return words;
}

}  // namespace tv
