#include "library/epub.h"

#include <optional>
#include <vector>

#include "base/hex.h"
#include "base/text.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"

namespace tv {

namespace {

constexpr std::string_view kContainer = "META-INF/container.xml";
constexpr std::string_view kEncryption = "META-INF/encryption.xml";
constexpr std::size_t kDocumentLimit = 4 * 1024 * 1024;

// Fonts may be obfuscated (the algorithms of IDPF and Adobe, or any cipher on a font file)
// without making the book unreadable.
bool isFontObfuscation(const EncryptedResource& r) {
  if (r.algorithm == "http://www.idpf.org/2008/embedding" || r.algorithm == "http://ns.adobe.com/pdf/enc#RC") {
    return true;
  }
  const auto dot = r.uri.find_last_of("./");
  if (dot == std::string::npos || r.uri[dot] != '.') return false;
  std::string ext = r.uri.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view font : {"otf", "ttf", "woff", "woff2", "eot", "pfb", "pfm", "afm"}) {
    if (ext == font) return true;
  }
  return false;
}

// Rights files of store DRM, a Readium LCP licence, or an encryption manifest that names
// anything but fonts.
bool isCopyProtected(const ZipArchive& zip) {
  for (std::size_t i = 0; i < zip.size(); ++i) {
    const std::string_view name = zip.name(i);
    if (name == "META-INF/rights.xml" || name == "META-INF/sinf.xml" || name == "META-INF/license.lcpl") return true;
  }
  if (!zip.find(kEncryption)) return false;
  for (const auto& r : encryptedResources(zip.readPrefix(kEncryption, kDocumentLimit))) {
    if (!r.uri.empty() && !isFontObfuscation(r)) return true;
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
  // The protection test looks at the archive already open rather than opening the file again, so
  // the answer cannot change between two opens.
  if (isCopyProtected(*zip)) return fail(drmError());
  return {};
}

bool isDrm(const std::filesystem::path& ebook) {
  const auto zip = ZipArchive::open(ebook);
  return zip && isCopyProtected(*zip);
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

std::string hrefEntry(std::string_view packagePath, std::string_view href) {
  // An href is a URL path: "#..." and "?..." are not part of the entry's name, and "%20" is.
  href = href.substr(0, href.find_first_of("#?"));
  const auto slash = packagePath.rfind('/');
  std::string path(slash == std::string_view::npos ? std::string_view() : packagePath.substr(0, slash + 1));
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && hexDigitValue(href[i + 1]) >= 0 && hexDigitValue(href[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hexDigitValue(href[i + 1]) * 16 + hexDigitValue(href[i + 2])));
      i += 2;
    } else {
      path.push_back(href[i]);
    }
  }
  return cleanSlashPath(path);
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
