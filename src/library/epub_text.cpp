/*
 * Walks an ebook's spine from container to package document to archive entries and hands each
 * document found to a callback, raw or as extracted text, until the callback stops it or the byte
 * budget runs out.
 */
#include "library/epub_text.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "library/epub.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"

namespace tv {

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

  // One pass over the names, so that a long spine in a large archive costs no more than both.
  std::unordered_map<std::string_view, std::size_t> entries;
  entries.reserve(zip->size());
  // Runs from the last entry to the first, so that of entries sharing a name the one with the
  // lowest index wins.
  for (std::size_t i = zip->size(); i-- > 0;) entries.insert_or_assign(zip->name(i), i);

  std::size_t budget = kEpubTextLimit;
  for (const std::string& href : spine) {
    if (budget == 0) break;
    const auto it = entries.find(hrefEntry(packagePath, href));
    if (it == entries.end()) continue;
    const std::string doc = zip->readPrefix(it->second, std::min(budget, kEpubDocumentLimit));
    // Counts the bytes actually read, so 16 documents of 4 MiB use up the 64 MiB; an empty one
    // costs nothing and is still handed on.
    budget -= doc.size();
    if (!onDocument(it->first, doc)) break;
  }
}

}  // namespace tv
