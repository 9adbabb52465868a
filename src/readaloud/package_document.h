// The ebook's package document as the read-aloud package reads and changes it.
//
// readPackage finds what the export needs in the package document: its version, its manifest
// (each item's href resolved to its entry in the archive) and the ids it uses. upgradePackage
// writes the package of the read-aloud EPUB from the original text by edits around its tags,
// so that everything the export does not touch stays byte for byte: EPUB 3 (an EPUB 2 package
// gets version 3.0, its OPF 2 attributes on the metadata that EPUB 3 no longer has dropped and
// a modification time), the overlay of each read document named on its item, the new items
// (SMIL documents, the audio, the highlight style, a navigation document where there was none)
// at the end of the manifest, and the overlays' durations and the highlight's class in the
// metadata (when there is an overlay). Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tv {

struct ManifestItem {
  std::string id;
  std::string href;   // as written
  std::string entry;  // the archive entry it names
  std::string mediaType;
  std::string properties;
};

struct PackageInfo {
  std::string entry;    // the package document's own entry
  std::string version;  // "2.0", "3.0", ...
  std::vector<ManifestItem> items;
  std::string spineToc;       // the spine's "toc" (the NCX item of an EPUB 2), may be empty
  std::set<std::string> ids;  // every id the document uses

  bool epub3() const { return !version.empty() && version.front() >= '3'; }
  const ManifestItem* itemByEntry(std::string_view entry) const;
  const ManifestItem* itemById(std::string_view id) const;
  // The item with "nav" among its properties, if any.
  const ManifestItem* navItem() const;
  // The NCX: the spine's toc item, else the first item of the NCX media type.
  const ManifestItem* ncxItem() const;
  // An id that the document does not use yet, made from stem; remembered as used.
  std::string freshId(std::string_view stem);
};

// "the package document can't be read" when doc has a fault or no manifest.
Result<PackageInfo> readPackage(std::string_view doc, std::string entry);

struct NewItem {
  std::string id;
  std::string entry;
  std::string mediaType;
  std::string properties;  // "" for none
};

struct PackageChanges {
  // Overlay of each read document: its item's id and the SMIL item's id, with its duration.
  struct Overlay {
    std::string itemId;
    std::string smilId;
    std::int64_t durationMs = 0;
  };
  std::vector<Overlay> overlays;
  std::vector<NewItem> newItems;
  // Properties to add to items of the book (by item id), blank-separated.
  std::vector<std::pair<std::string, std::string>> properties;
  std::string activeClass;
  std::string modified;  // "2026-12-31T20:00:00Z", for a package that has no modification time
};

Result<std::string> upgradePackage(std::string_view doc, const PackageInfo& info, const PackageChanges& changes);

}  // namespace tv
