// The cover picture of an ebook, read from inside the EPUB for the control page's thumbnails.
//
// The package document is found as epubMeta finds it (the container's first rootfile). The
// cover is the manifest item marked "cover-image" (EPUB 3), else the item that the metadata's
// <meta name="cover" content="ID"> names (EPUB 2), else there is none. It is read through the
// same limits as the inspection: the container and package documents at most 4 MiB each, the
// picture at most kCoverLimit bytes (a larger one counts as none: a thumbnail is never worth
// more, and a zip bomb inflates no further), and an href that leaves the archive's root finds
// nothing. Only raster pictures that a browser shows in an <img> count: an SVG could carry
// script into the control page's origin. Pure function, safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tv {

inline constexpr std::size_t kCoverLimit = 4 * 1024 * 1024;

struct EpubCover {
  std::string entry;      // the picture's entry in the archive
  std::string mediaType;  // from the manifest, lower-cased: "image/jpeg", "image/png", ...
  std::string data;       // the picture's bytes, 1 to kCoverLimit of them
};

// The media types a cover may have.
bool isCoverType(std::string_view mediaType);

// nullopt when the ebook names no cover, or one that is missing, empty, outside the archive,
// over the limit or of another type; and for a file that is no EPUB.
std::optional<EpubCover> epubCover(const std::filesystem::path& ebook);

}  // namespace tv
