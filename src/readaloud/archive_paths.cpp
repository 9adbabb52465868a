/*
 * Works on archive paths as plain "/"-separated text, with no state kept between calls. A relative
 * href comes from cutting the folder and the target into parts, dropping the leading parts they
 * share, climbing out of the rest of the folder and encoding what results. The other way, an href
 * with a scheme is turned away first and the library's hrefEntry resolves the rest.
 */
#include "readaloud/archive_paths.h"

#include <vector>

#include "base/hex.h"
#include "library/epub.h"

namespace tv {

namespace {

std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (from <= path.size()) {
    const auto slash = path.find('/', from);
    const auto to = slash == std::string_view::npos ? path.size() : slash;
    if (to > from) out.push_back(path.substr(from, to - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

// A colon marks a scheme only ahead of the first "/", "?" or "#": "http:x" has one, "a/b:c" has
// not.
bool hasScheme(std::string_view href) {
  const auto colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto slash = href.find_first_of("/?#");
  return slash == std::string_view::npos || colon < slash;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay as they are, and so does "/".
std::string percentEncode(std::string_view path) {
  return tv::percentEncode(path, [](unsigned char c) {
    return c > 0x20 && c != 0x7f && c != '%' && c != '#' && c != '?' && c != '"' && c != '<' && c != '>' && c != '\\' &&
           c != '^' && c != '`' && c != '{' && c != '|' && c != '}';
  });
}

}  // namespace

std::string entryFolder(std::string_view entry) {
  const auto slash = entry.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(entry.substr(0, slash + 1));
}

std::string resolveHref(std::string_view folder, std::string_view href) {
  // folder ends in "/" (or is ""), so it is its own folder for the library's resolution.
  return hasScheme(href) ? std::string() : hrefEntry(folder, href);
}

std::string relativeHref(std::string_view folder, std::string_view entry) {
  const auto from = parts(folder);
  const auto to = parts(entry);
  // Counts the shared leading folders; the entry's last part is never counted, so the href keeps
  // its file name. "OEBPS/nav/" to "OEBPS/text/ch1.xhtml" shares 1 and gives "../text/ch1.xhtml".
  std::size_t same = 0;
  while (same < from.size() && same + 1 < to.size() && from[same] == to[same]) ++same;
  std::string out;
  for (std::size_t i = same; i < from.size(); ++i) out += "../";
  for (std::size_t i = same; i < to.size(); ++i) {
    if (i > same) out.push_back('/');
    out += to[i];
  }
  return percentEncode(out);
}

std::string_view hrefFragment(std::string_view href) {
  const auto hash = href.find('#');
  return hash == std::string_view::npos ? std::string_view() : href.substr(hash);
}

}  // namespace tv
