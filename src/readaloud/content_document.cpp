#include "readaloud/content_document.h"

#include <regex>

#include "readaloud/xml_tags.h"

namespace tv {

std::string linkStyle(std::string_view xhtml, std::string_view href) {
  const auto at = xhtml.find("</head>");
  if (at == std::string_view::npos) return std::string(xhtml);
  return std::string(xhtml.substr(0, at)) + "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + xmlEscape(href) +
         "\"/>\n" + std::string(xhtml.substr(at));
}

namespace {

std::string htmlDoctype(std::string_view xhtml) {
  const auto at = xhtml.find("<!DOCTYPE");
  const auto root = xhtml.find("<html");
  if (at == std::string_view::npos || (root != std::string_view::npos && root < at)) return std::string(xhtml);
  // The end of the declaration: its ">", past quoted identifiers and an internal subset.
  char quote = 0;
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
  if (end >= xhtml.size()) return std::string(xhtml);
  return std::string(xhtml.substr(0, at)) + "<!DOCTYPE html>" + std::string(xhtml.substr(end + 1));
}

}  // namespace

std::string htmlDocument(std::string_view xhtml) {
  static const std::regex kMeta(R"(<meta\s[^>]*http-equiv\s*=\s*["']([^"']*)["'][^>]*>\s*)", std::regex::icase);
  static const std::regex kKnown("content-type|default-style|refresh|x-ua-compatible|content-security-policy",
                                 std::regex::icase);
  std::string in = htmlDoctype(xhtml);
  const auto head = in.find("</head>");
  if (head == std::string::npos) return in;
  std::string out;
  std::size_t done = 0;
  const std::string_view part(in.data(), head);
  for (std::cregex_iterator it(part.data(), part.data() + part.size(), kMeta), end; it != end; ++it) {
    if (std::regex_match((*it)[1].first, (*it)[1].second, kKnown)) continue;
    const auto at = static_cast<std::size_t>(it->position());
    out.append(in, done, at - done);
    done = at + static_cast<std::size_t>(it->length());
  }
  out.append(in, done);
  return out;
}

std::string contentProperties(std::string_view xhtml) {
  std::string words;
  auto add = [&](std::string_view w) { words += (words.empty() ? "" : " ") + std::string(w); };
  if (xhtml.find("<svg") != std::string_view::npos || xhtml.find(":svg") != std::string_view::npos) add("svg");
  if (xhtml.find("<math") != std::string_view::npos || xhtml.find(":math") != std::string_view::npos) add("mathml");
  if (xhtml.find("<script") != std::string_view::npos) add("scripted");
  return words;
}

}  // namespace tv
