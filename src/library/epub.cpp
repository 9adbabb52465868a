#include "library/epub.h"

#include <optional>
#include <vector>

#include "base/text.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"

namespace tv {

namespace {

constexpr std::string_view kContainer = "META-INF/container.xml";
constexpr std::size_t kDocumentLimit = 4 * 1024 * 1024;

bool hasRightsFiles(const ZipArchive& zip) {
  for (std::size_t i = 0; i < zip.size(); ++i) {
    const std::string_view name = zip.name(i);
    if (name == "META-INF/rights.xml" || name == "META-INF/sinf.xml") return true;
  }
  return false;
}

}  // namespace

const Error& notEpubError() {
  static const Error e("that isn't an EPUB ebook");
  return e;
}

const Error& drmError() {
  static const Error e("this ebook is DRM-protected, so Tavrune can't read it");
  return e;
}

Status checkEpub(const std::filesystem::path& ebook) {
  const auto zip = ZipArchive::open(ebook);
  if (!zip || !zip->find(kContainer)) return fail(notEpubError());
  // The rights test looks at the archive already open rather than opening the file again, so
  // the answer cannot change between two opens.
  if (hasRightsFiles(*zip)) return fail(drmError());
  return {};
}

bool isDrm(const std::filesystem::path& ebook) {
  const auto zip = ZipArchive::open(ebook);
  return zip && hasRightsFiles(*zip);
}

EpubInfo epubMeta(const std::filesystem::path& ebook) {
  const auto zip = ZipArchive::open(ebook);
  if (!zip) return {};
  const auto rootfiles = containerRootfiles(zip->readPrefix(kContainer, kDocumentLimit));
  if (!rootfiles || rootfiles->empty()) return {};
  const std::string package = zip->readPrefix(cleanSlashPath(rootfiles->front()), kDocumentLimit);
  const PackageMetadata meta = packageMetadata(package);
  EpubInfo info;
  if (!meta.titles.empty()) info.title = trimSpace(meta.titles.front());
  if (!meta.creators.empty()) info.author = trimSpace(meta.creators.front());
  return info;
}

std::string cleanSlashPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace tv
