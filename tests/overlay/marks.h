// What the overlay tests look at in a marked document: the document without the added spans, and
// the text of each added span. An added span holds no tag, so its end tag is the first tag after
// its start tag (comments, instructions and CDATA sections aside).
#pragma once

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::test {

struct AddedSpan {
  std::string id;
  std::string text;  // as written in the document, between the span's tags
};

// Where the first tag at or after `from` starts, when it is `close`; npos when it is another tag or
// there is none. Comments, instructions and CDATA sections in between are skipped: a span may hold
// them, and they may hold text that looks like a tag.
inline std::size_t endTag(const std::string& xhtml, std::size_t from, const std::string& close) {
  static constexpr std::pair<std::string_view, std::string_view> kSkipped[] = {
      {"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
  for (std::size_t at = xhtml.find('<', from); at != std::string::npos; at = xhtml.find('<', at)) {
    const auto skipped = std::find_if(std::begin(kSkipped), std::end(kSkipped),
                                      [&](const auto& s) { return xhtml.compare(at, s.first.size(), s.first) == 0; });
    if (skipped == std::end(kSkipped)) return xhtml.compare(at, close.size(), close) == 0 ? at : std::string::npos;
    const std::size_t end = xhtml.find(skipped->second, at + skipped->first.size());
    if (end == std::string::npos) return std::string::npos;
    at = end + skipped->second.size();
  }
  return std::string::npos;
}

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
    const std::size_t end = endTag(xhtml, from, close);
    if (end == std::string::npos) break;
    spans.push_back({m[2].str(), xhtml.substr(from, end - from)});
    out.append(spans.back().text);
    at = xhtml.cbegin() + static_cast<std::ptrdiff_t>(end + close.size());
  }
  out.append(at, xhtml.cend());
  return {out, spans};
}

}  // namespace tv::test
