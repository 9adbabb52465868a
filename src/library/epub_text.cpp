#include "library/epub_text.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/hex.h"
#include "library/epub.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"

namespace tv {

namespace {

// An href is a URL path: "#..." and "?..." are not part of the entry's name, and "%20" is.
std::string hrefPath(std::string_view href) {
  href = href.substr(0, href.find_first_of("#?"));
  std::string out;
  out.reserve(href.size());
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && hexDigitValue(href[i + 1]) >= 0 && hexDigitValue(href[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigitValue(href[i + 1]) * 16 + hexDigitValue(href[i + 2])));
      i += 2;
    } else {
      out.push_back(href[i]);
    }
  }
  return out;
}

}  // namespace

void epubText(const std::filesystem::path& ebook, const std::function<bool(std::string_view)>& onDocument) {
  epubDocuments(ebook, [&](std::string_view, std::string_view doc) { return onDocument(documentText(doc)); });
}

void epubDocuments(const std::filesystem::path& ebook,
                   const std::function<bool(std::string_view name, std::string_view doc)>& onDocument) {
  const auto zip = ZipArchive::open(ebook);
  if (!zip) return;
  const auto rootfiles = containerRootfiles(zip->readPrefix("META-INF/container.xml", kEpubDocumentLimit));
  if (!rootfiles || rootfiles->empty()) return;
  const std::string packagePath = cleanSlashPath(rootfiles->front());
  const auto spine = packageSpine(zip->readPrefix(packagePath, kEpubDocumentLimit));
  const auto slash = packagePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : packagePath.substr(0, slash + 1);

  // One pass over the names, so that a long spine in a large archive costs no more than both.
  std::unordered_map<std::string_view, std::size_t> entries;
  entries.reserve(zip->size());
  for (std::size_t i = zip->size(); i-- > 0;) entries.insert_or_assign(zip->name(i), i);

  std::size_t budget = kEpubTextLimit;
  for (const std::string& href : spine) {
    if (budget == 0) break;
    const auto it = entries.find(cleanSlashPath(folder + hrefPath(href)));
    if (it == entries.end()) continue;
    const std::string doc = zip->readPrefix(it->second, std::min(budget, kEpubDocumentLimit));
    budget -= doc.size();
    if (!onDocument(it->first, doc)) break;
  }
}

}  // namespace tv
