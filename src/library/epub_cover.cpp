#include "library/epub_cover.h"

#include "base/text.h"
#include "library/epub.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"

namespace tv {

namespace {

constexpr std::size_t kDocumentLimit = 4 * 1024 * 1024;

// "../x" and "/x" name nothing inside the archive; "." is its root, no file.
bool insideArchive(std::string_view entry) {
  return entry != "." && entry != ".." && !entry.starts_with("../") && !entry.starts_with("/");
}

}  // namespace

bool isCoverType(std::string_view mediaType) {
  for (std::string_view type : {"image/jpeg", "image/png", "image/gif", "image/webp", "image/avif", "image/bmp"}) {
    if (mediaType == type) return true;
  }
  return false;
}

std::optional<EpubCover> epubCover(const std::filesystem::path& ebook) {
  const auto zip = ZipArchive::open(ebook);
  if (!zip) return std::nullopt;
  const auto rootfiles = containerRootfiles(zip->readPrefix("META-INF/container.xml", kDocumentLimit));
  if (!rootfiles || rootfiles->empty()) return std::nullopt;
  const std::string packagePath = cleanSlashPath(rootfiles->front());
  const auto item = packageCover(zip->readPrefix(packagePath, kDocumentLimit));
  if (!item) return std::nullopt;
  EpubCover cover{hrefEntry(packagePath, item->href), toLower(trimSpace(item->mediaType)), {}};
  if (!insideArchive(cover.entry) || !isCoverType(cover.mediaType)) return std::nullopt;
  const auto index = zip->find(cover.entry);
  if (!index) return std::nullopt;
  // One byte more than the limit tells a picture over it from one that just fits.
  cover.data = zip->readPrefix(*index, kCoverLimit + 1);
  if (cover.data.empty() || cover.data.size() > kCoverLimit) return std::nullopt;
  return cover;
}

}  // namespace tv
