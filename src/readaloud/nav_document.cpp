/*
 * Turns an NCX into a tree of points while its XML is read, then writes the tree as nested lists.
 * The reader keeps two stacks, the names of the open elements and the navPoints still open, so
 * that labels and targets land on the innermost point. Targets stay as written in the NCX until
 * writeList resolves them against its folder and makes them relative to the new document's.
 */
#include "readaloud/nav_document.h"

#include <memory>
#include <vector>

#include "base/text.h"
#include "library/strict_xml.h"
#include "readaloud/archive_paths.h"
#include "readaloud/xml_tags.h"

namespace tv {

namespace {

struct NavPoint {
  std::string label;
  std::string src;
  std::vector<NavPoint> children;
};

// navMap > navPoint (nested) > navLabel > text and content@src.
class NcxReader : public StrictXml {
 public:
  explicit NcxReader(std::string_view doc) : StrictXml(doc) {}
  NavPoint root;

 protected:
  void onStart(int, std::string_view name, const Attrs& attrs) override {
    // Pushed for elements outside navMap as well, because onEnd pops one name for each end.
    names_.emplace_back(name);
    if (name == "navMap") inMap_ = true;
    if (!inMap_) return;
    if (name == "navPoint") {
      NavPoint& parent = open_.empty() ? root : *open_.back();
      parent.children.emplace_back();
      open_.push_back(&parent.children.back());
    } else if (name == "content" && !open_.empty()) {
      for (const auto& [k, v] : attrs) {
        if (k == "src") open_.back()->src = v;
      }
    }
  }
  void onEnd(int) override {
    if (names_.back() == "navMap") inMap_ = false;
    if (names_.back() == "navPoint" && !open_.empty()) open_.pop_back();
    names_.pop_back();
  }
  void onText(int, std::string_view text) override {
    if (open_.empty() || names_.size() < 2) return;
    // Added to the label and not assigned, so text that comes in several pieces is kept whole. The
    // check of the parent leaves out a "text" that isn't directly in a navLabel.
    if (names_.back() == "text" && names_[names_.size() - 2] == "navLabel") open_.back()->label += text;
  }

 private:
  std::vector<std::string> names_;
  std::vector<NavPoint*> open_;  // children vectors only grow at their back while open
  bool inMap_ = false;
};

// depth counts steps of two blanks. A nested list goes two steps further in, one for the <li>
// around it.
void writeList(std::string& out, const std::vector<NavPoint>& points, std::string_view ncxFolder,
               std::string_view navFolder, int depth) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + "<ol>\n";
  for (const NavPoint& p : points) {
    const std::string entry = resolveHref(ncxFolder, p.src);
    std::string label(trimSpace(p.label));
    if (label.empty()) label = "-";
    out += indent + "  <li>";
    // A target with no entry in the archive, such as "http:...", keeps its place and its children,
    // but as plain text.
    if (entry.empty()) {
      out += "<span>" + xmlEscape(label) + "</span>";
    } else {
      // Resolving drops the fragment, so it is put back from src, after the encoding that would
      // turn its "#" into "%23".
      const std::string href = relativeHref(navFolder, entry) + std::string(hrefFragment(p.src));
      out += "<a href=\"" + xmlEscape(href) + "\">" + xmlEscape(label) + "</a>";
    }
    if (!p.children.empty()) {
      out += "\n";
      writeList(out, p.children, ncxFolder, navFolder, depth + 2);
      out += indent + "  ";
    }
    out += "</li>\n";
  }
  out += indent + "</ol>\n";
}

}  // namespace

std::string navFromNcx(std::string_view ncx, std::string_view ncxEntry, std::string_view navEntry,
                       std::string_view title, std::string_view fallbackEntry) {
  NavPoint root;
  if (!ncx.empty()) {
    NcxReader reader(ncx);
    (void)reader.run();  // what was read before a fault still counts
    root = std::move(reader.root);
  }
  if (root.children.empty()) {
    root.children.push_back({std::string(title.empty() ? "Start" : title), std::string(fallbackEntry), {}});
    // fallbackEntry is already a path from the archive's top. Resolved against an NCX folder
    // "OEBPS/", "OEBPS/ch1.xhtml" would become "OEBPS/OEBPS/ch1.xhtml".
    ncxEntry = "";
  }
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
  out += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n";
  out += "<head>\n  <title>" + xmlEscape(title.empty() ? "Contents" : title) + "</title>\n</head>\n<body>\n";
  out += "<nav epub:type=\"toc\" id=\"toc\">\n";
  writeList(out, root.children, entryFolder(ncxEntry), entryFolder(navEntry), 0);
  out += "</nav>\n</body>\n</html>\n";
  return out;
}

}  // namespace tv
