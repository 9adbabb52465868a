#include "library/epub_xml.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "library/strict_xml.h"

namespace tv {

namespace {

using Attrs = StrictXml::Attrs;

// An element at depth 3 (root = 1) that has ended: the local names of its parent and itself,
// its direct character data and its attributes by local name.
struct Leaf {
  std::string_view parent;
  std::string_view name;
  std::string_view text;
  const Attrs& attrs;
};

std::string_view attr(const Attrs& attrs, std::string_view name) {
  for (const auto& [n, value] : attrs) {
    if (n == name) return value;
  }
  return {};
}

// Whether a list of tokens separated by ASCII white space (an attribute such as "properties")
// holds token.
bool hasToken(std::string_view list, std::string_view token) {
  constexpr std::string_view kSpace = " \t\n\r\f";
  std::size_t at = 0;
  while ((at = list.find_first_not_of(kSpace, at)) != std::string_view::npos) {
    const std::size_t end = std::min(list.find_first_of(kSpace, at), list.size());
    if (list.substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

// Hands every completed element at depth 3 to onLeaf.
class LeafParser : public StrictXml {
 public:
  LeafParser(std::string_view doc, std::function<void(const Leaf&)> onLeaf, XmlEntities entities = XmlEntities::kStrict)
      : StrictXml(doc, entities), onLeaf_(std::move(onLeaf)) {}

 private:
  void onStart(int depth, std::string_view name, const Attrs& attrs) override {
    if (depth == 2) {
      parent_ = name;
    } else if (depth == 3) {
      name_ = name;
      text_.clear();
      attrs_ = attrs;
    }
  }
  void onEnd(int depth) override {
    if (depth == 3) onLeaf_(Leaf{parent_, name_, text_, attrs_});
  }
  void onText(int depth, std::string_view text) override {
    if (depth == 3) text_.append(text);
  }

  std::function<void(const Leaf&)> onLeaf_;
  std::string parent_;  // local name of the open element at depth 2
  std::string name_;    // local name of the open element at depth 3
  std::string text_;    // its direct character data so far
  Attrs attrs_;         // its attributes
};

// The character data of a document outside head, script and style, with a blank wherever an
// element starts or ends.
class TextParser : public StrictXml {
 public:
  explicit TextParser(std::string_view doc) : StrictXml(doc, XmlEntities::kXhtml) {}
  std::string take() { return std::move(text_); }

 private:
  static bool hidden(std::string_view name) { return name == "head" || name == "script" || name == "style"; }

  void onStart(int depth, std::string_view name, const Attrs&) override {
    if (hiddenFrom_ == 0 && hidden(name)) hiddenFrom_ = depth;
    boundary();
  }
  void onEnd(int depth) override {
    if (hiddenFrom_ == depth) hiddenFrom_ = 0;
    boundary();
  }
  void onText(int, std::string_view text) override {
    if (hiddenFrom_ == 0) text_.append(text);
  }
  void boundary() {
    if (!text_.empty() && text_.back() != ' ') text_.push_back(' ');
  }

  int hiddenFrom_ = 0;  // depth of the open hidden element, 0 when none is open
  std::string text_;
};

// The EncryptedData entries of an encryption manifest.
class EncryptionParser : public StrictXml {
 public:
  explicit EncryptionParser(std::string_view doc) : StrictXml(doc) {}
  std::vector<EncryptedResource> take() { return std::move(out_); }

 private:
  void onStart(int depth, std::string_view name, const Attrs& attrs) override {
    if (depth == 2) {
      open_ = name == "EncryptedData";
      current_ = {};
    } else if (open_ && depth == 3) {
      parent_ = name;
      if (name == "EncryptionMethod") current_.algorithm = attr(attrs, "Algorithm");
    } else if (open_ && depth == 4 && parent_ == "CipherData" && name == "CipherReference") {
      current_.uri = attr(attrs, "URI");
    }
  }
  void onEnd(int depth) override {
    if (depth == 2 && open_) out_.push_back(std::move(current_));
    if (depth == 2) open_ = false;
  }
  void onText(int, std::string_view) override {}

  bool open_ = false;   // an EncryptedData element is open at depth 2
  std::string parent_;  // local name of its open child
  EncryptedResource current_;
  std::vector<EncryptedResource> out_;
};

}  // namespace

std::vector<EncryptedResource> encryptedResources(std::string_view doc) {
  EncryptionParser parser(doc);
  parser.run();
  return parser.take();
}

std::optional<std::vector<std::string>> containerRootfiles(std::string_view doc) {
  std::vector<std::string> paths;
  LeafParser parser(doc, [&](const Leaf& leaf) {
    if (leaf.parent != "rootfiles" || leaf.name != "rootfile") return;
    paths.emplace_back(attr(leaf.attrs, "full-path"));
  });
  if (!parser.run()) return std::nullopt;
  return paths;
}

PackageMetadata packageMetadata(std::string_view doc) {
  PackageMetadata meta;
  LeafParser parser(doc, [&](const Leaf& leaf) {
    if (leaf.parent != "metadata") return;
    if (leaf.name == "title") meta.titles.emplace_back(leaf.text);
    if (leaf.name == "creator") meta.creators.emplace_back(leaf.text);
  });
  parser.run();
  return meta;
}

std::vector<std::string> packageSpine(std::string_view doc) {
  std::unordered_map<std::string, std::string> hrefs;  // manifest item id -> href
  std::vector<std::string> idrefs;
  LeafParser parser(
      doc,
      [&](const Leaf& leaf) {
        if (leaf.parent == "manifest" && leaf.name == "item") {
          hrefs.emplace(attr(leaf.attrs, "id"), attr(leaf.attrs, "href"));
        } else if (leaf.parent == "spine" && leaf.name == "itemref") {
          idrefs.emplace_back(attr(leaf.attrs, "idref"));
        }
      },
      XmlEntities::kXhtml);
  parser.run();
  std::vector<std::string> spine;
  for (const auto& idref : idrefs) {
    if (auto it = hrefs.find(idref); it != hrefs.end() && !it->second.empty()) spine.push_back(it->second);
  }
  return spine;
}

std::optional<CoverItem> packageCover(std::string_view doc) {
  std::optional<CoverItem> marked;                   // the first item with the cover-image property
  std::unordered_map<std::string, CoverItem> items;  // by id, the first of each
  std::optional<std::string> metaId;                 // the content of the first meta named "cover"
  LeafParser parser(
      doc,
      [&](const Leaf& leaf) {
        if (leaf.parent == "manifest" && leaf.name == "item") {
          CoverItem item{std::string(attr(leaf.attrs, "href")), std::string(attr(leaf.attrs, "media-type"))};
          const std::string_view properties = attr(leaf.attrs, "properties");
          if (!marked && hasToken(properties, "cover-image")) marked = item;
          items.emplace(attr(leaf.attrs, "id"), std::move(item));
        } else if (leaf.parent == "metadata" && leaf.name == "meta" && !metaId && attr(leaf.attrs, "name") == "cover") {
          metaId = std::string(attr(leaf.attrs, "content"));
        }
      },
      XmlEntities::kXhtml);
  parser.run();
  if (marked) return marked;
  if (!metaId) return std::nullopt;
  if (auto it = items.find(*metaId); it != items.end()) return it->second;
  return std::nullopt;
}

std::string documentText(std::string_view doc) {
  TextParser parser(doc);
  parser.run();
  return parser.take();
}

}  // namespace tv
