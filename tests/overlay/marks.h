// What the overlay tests look at in a marked document: the document without the added spans, and
// the text of each added span. An added span holds no tag, so its end tag is the first one after
// its start tag.
#pragma once

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

struct AddedSpan {
  std::string id;
  std::string text;  // as written in the document, between the span's tags
};

// The document without the spans that bear one of the ids (as they are written: <span id="...">
// with nothing else in the tag), and those spans in document order.
inline std::pair<std::string, std::vector<AddedSpan>> takeSpans(const std::string& xhtml,
                                                                const std::set<std::string>& ids) {
  static const std::regex start("<([A-Za-z_][-A-Za-z0-9_.]*:)?span id=\"([^\"]*)\">");
  std::string out;
  std::vector<AddedSpan> spans;
  auto at = xhtml.cbegin();
  std::smatch m;
  while (std::regex_search(at, xhtml.cend(), m, start)) {
    if (!ids.contains(m[2].str())) {
      out.append(at, m[0].second);
      at = m[0].second;
      continue;
    }
    out.append(at, m[0].first);
    const std::string close = "</" + m[1].str() + "span>";
    const std::size_t from = static_cast<std::size_t>(m[0].second - xhtml.cbegin());
    const std::size_t end = xhtml.find(close, from);
    if (end == std::string::npos) break;
    spans.push_back({m[2].str(), xhtml.substr(from, end - from)});
    out.append(spans.back().text);
    at = xhtml.cbegin() + static_cast<std::ptrdiff_t>(end + close.size());
  }
  out.append(at, xhtml.cend());
  return {out, spans};
}

}  // namespace tv::test
