/*
 * Reads an OPF package into a list of manifest items and a set of ids, and rewrites the package as
 * text edits at the places of its tags. Reading and upgrading each scan the document for
 * themselves; the upgrade takes only the entry and the version from PackageInfo, so doc must be
 * the text that info was read from. Edits are gathered against the offsets of the unchanged text
 * and applied together at the end, which leaves everything between them as it was.
 */
#include "readaloud/package_document.h"

#include <algorithm>
#include <sstream>

#include "readaloud/archive_paths.h"
#include "readaloud/smil_document.h"
#include "readaloud/xml_tags.h"

namespace tv {

namespace {

const Error& unreadablePackage() {
  static const Error e("the package document can't be read");
  return e;
}

// Compares whole words, so "nav" isn't found in "navigation". Only the blank separates words here.
bool hasWord(std::string_view words, std::string_view word) {
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    const auto end = std::min(words.find(' ', i), words.size());
    if (words.substr(i, end - i) == word) return true;
    i = end;
  }
  return false;
}

// OPF 2 attributes of the metadata ("opf:role", "opf:file-as", "opf:scheme", "opf:event")
// that an EPUB 3 package does not allow; their facts are lost with them.
bool isOpf2Attribute(std::string_view name) {
  // Whatever prefix the package uses counts, not just "opf"; "xml:lang" and attributes without a
  // prefix stay.
  const auto colon = name.find(':');
  if (colon == std::string_view::npos || name.substr(0, colon) == "xml") return false;
  const std::string_view local = name.substr(colon + 1);
  return local == "role" || local == "file-as" || local == "scheme" || local == "event";
}

// Elements put in before an end tag that stands on a line of its own, indented two blanks: each
// on a line of its own, two blanks further in.
std::string indentedBlock(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  // The insertion point lies after the end tag's own two blanks, so two more give the first line
  // its four.
  std::string out = "  ";
  for (const std::string& line : lines) out += line + "\n    ";
  // Cuts the four blanks after the last line to two, the indentation of the end tag that follows.
  out.resize(out.size() - 2);
  return out;
}

}  // namespace

// The pointer leads into items and is good only until items changes; with duplicates the first
// match wins. The other lookups work the same way.
const ManifestItem* PackageInfo::itemByEntry(std::string_view e) const {
  for (const ManifestItem& i : items) {
    if (i.entry == e) return &i;
  }
  return nullptr;
}

const ManifestItem* PackageInfo::itemById(std::string_view id) const {
  for (const ManifestItem& i : items) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

const ManifestItem* PackageInfo::navItem() const {
  for (const ManifestItem& i : items) {
    if (hasWord(i.properties, "nav")) return &i;
  }
  return nullptr;
}

// The item that the spine's toc names goes before one found by its media type.
const ManifestItem* PackageInfo::ncxItem() const {
  if (const ManifestItem* toc = itemById(spineToc)) return toc;
  for (const ManifestItem& i : items) {
    if (i.mediaType == "application/x-dtbncx+xml") return &i;
  }
  return nullptr;
}

// With "nav" taken the result is "nav-2", then "nav-3". The id is recorded at once, so a second
// call with the same stem gives another one.
std::string PackageInfo::freshId(std::string_view stem) {
  std::string id(stem);
  for (int n = 2; ids.contains(id); ++n) id = std::string(stem) + "-" + std::to_string(n);
  ids.insert(id);
  return id;
}

Result<PackageInfo> readPackage(std::string_view doc, std::string entry) {
  const auto tags = xmlTags(doc);
  if (!tags || tags->empty()) return fail(unreadablePackage());
  PackageInfo info;
  info.entry = std::move(entry);
  const std::string folder = entryFolder(info.entry);
  bool manifest = false;
  for (const XmlTag& t : *tags) {
    if (t.kind == XmlTag::Kind::kEnd) continue;
    // Ids are taken from all elements, not just manifest items, because an XML id must be unique
    // in the whole document and freshId relies on this set.
    if (auto id = t.attr("id")) info.ids.insert(std::string(*id));
    if (t.depth == 1) info.version = std::string(t.attr("version").value_or(""));
    if (t.depth == 2 && t.name == "manifest") manifest = true;
    if (t.depth == 2 && t.name == "spine") info.spineToc = std::string(t.attr("toc").value_or(""));
    // The root is at depth 1, the manifest at 2 and its items at 3; path holds the names of the
    // enclosing elements, the root's first.
    if (t.depth == 3 && t.name == "item" && t.path.size() == 2 && t.path[1] == "manifest") {
      ManifestItem item;
      item.id = std::string(t.attr("id").value_or(""));
      item.href = std::string(t.attr("href").value_or(""));
      item.entry = resolveHref(folder, item.href);
      item.mediaType = std::string(t.attr("media-type").value_or(""));
      item.properties = std::string(t.attr("properties").value_or(""));
      info.items.push_back(std::move(item));
    }
  }
  if (!manifest) return fail(unreadablePackage());
  return info;
}

Result<std::string> upgradePackage(std::string_view doc, const PackageInfo& info, const PackageChanges& changes) {
  const auto tags = xmlTags(doc);
  if (!tags || tags->empty()) return fail(unreadablePackage());
  const std::string folder = entryFolder(info.entry);
  // A package that is EPUB 3 already keeps its version and metadata attributes and only gets the
  // additions.
  const bool upgrade = !info.epub3();
  TextEdits edits;
  bool hasModified = false;
  std::optional<std::size_t> metadataEnd, manifestEnd;
  for (std::size_t k = 0; k < tags->size(); ++k) {
    const XmlTag& t = (*tags)[k];
    const std::string_view raw = doc.substr(t.at, t.size);
    if (t.kind != XmlTag::Kind::kEnd && t.depth == 1 && upgrade) {
      edits.replace(t.at, t.size, setAttribute(raw, "version", "3.0"));
    }
    // Direct children of the metadata element. No tag meets both this test and the manifest item's
    // below, so each tag is replaced at most once and the edits don't overlap.
    if (t.kind != XmlTag::Kind::kEnd && t.depth == 3 && !t.path.empty() && t.path.back() == "metadata") {
      if (t.name == "meta" && t.attr("property") == "dcterms:modified") hasModified = true;
      if (upgrade) {
        std::string cleaned = removeAttributes(raw, &isOpf2Attribute);
        if (cleaned != raw) edits.replace(t.at, t.size, std::move(cleaned));
      }
    }
    if (t.kind == XmlTag::Kind::kEnd && t.depth == 2 && t.name == "metadata") metadataEnd = t.at;
    if (t.kind == XmlTag::Kind::kEnd && t.depth == 2 && t.name == "manifest") manifestEnd = t.at;
    if (t.kind != XmlTag::Kind::kEnd && t.depth == 3 && t.name == "item" && t.path.size() == 2 &&
        t.path[1] == "manifest") {
      const auto id = t.attr("id").value_or("");
      // The overlay and the properties both go into this one copy, since an item may need both and
      // its tag can be replaced only once.
      std::string tag(raw);
      for (const auto& o : changes.overlays) {
        if (o.itemId == id) tag = setAttribute(tag, "media-overlay", o.smilId);
      }
      std::string properties(t.attr("properties").value_or(""));
      for (const auto& [itemId, words] : changes.properties) {
        if (itemId != id) continue;
        std::istringstream in(words);
        for (std::string w; in >> w;) {
          // Words already there aren't repeated: "nav" with "svg nav" added becomes "nav svg".
          if (!hasWord(properties, w)) properties += (properties.empty() ? "" : " ") + w;
        }
      }
      if (!properties.empty()) tag = setAttribute(tag, "properties", properties);
      if (tag != raw) edits.replace(t.at, t.size, std::move(tag));
    }
  }
  // Without both end tags there is no place for the additions.
  if (!metadataEnd || !manifestEnd) return fail(unreadablePackage());

  std::vector<std::string> meta;
  if (!changes.overlays.empty()) {
    std::int64_t total = 0;
    for (const auto& o : changes.overlays) {
      // Each overlay's duration refines its own SMIL item; the one without refines, added after
      // the loop, is the whole book's. Two overlays of 60000 and 30000 ms give a total of 90000.
      meta.push_back("<meta property=\"media:duration\" refines=\"#" + xmlEscape(o.smilId) + "\">" +
                     clockValue(o.durationMs) + "</meta>");
      total += o.durationMs;
    }
    meta.push_back("<meta property=\"media:duration\">" + clockValue(total) + "</meta>");
    meta.push_back("<meta property=\"media:active-class\">" + xmlEscape(changes.activeClass) + "</meta>");
  }
  // EPUB 3 wants exactly one such date for the package, so one that is there already is kept and
  // no second is added.
  if (!hasModified) {
    meta.push_back("<meta property=\"dcterms:modified\">" + xmlEscape(changes.modified) + "</meta>");
  }
  edits.insert(*metadataEnd, indentedBlock(meta));

  std::vector<std::string> items;
  for (const NewItem& n : changes.newItems) {
    // Hrefs in the manifest are relative to the package's folder: "OEBPS/nav.xhtml" beside
    // "OEBPS/content.opf" is written as "nav.xhtml".
    std::string item = "<item id=\"" + xmlEscape(n.id) + "\" href=\"" + xmlEscape(relativeHref(folder, n.entry)) +
                       "\" media-type=\"" + xmlEscape(n.mediaType) + "\"";
    if (!n.properties.empty()) item += " properties=\"" + xmlEscape(n.properties) + "\"";
    items.push_back(item + "/>");
  }
  edits.insert(*manifestEnd, indentedBlock(items));
  return edits.apply(doc);
}

}  // namespace tv
