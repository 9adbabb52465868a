#include "library/epub_xml.h"

#include <climits>
#include <functional>
#include <utility>

// Debian's and vcpkg's Expat are built with DTD support, but expat.h only declares the
// amplification limits when the macro is set by the includer.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

namespace tv {

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// An element at depth 3 (root = 1) that has ended: the local names of its parent and itself,
// its direct character data and its attributes by local name.
struct Leaf {
  std::string_view parent;
  std::string_view name;
  std::string_view text;
  const Attrs& attrs;
};

std::string_view localName(std::string_view qname) {
  const auto colon = qname.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) return qname;
  return qname.substr(colon + 1);
}

bool isUtf8Name(const char* encoding) {
  std::string_view e(encoding);
  if (e.size() != 5) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(e[0]) == 'u' && lower(e[1]) == 't' && lower(e[2]) == 'f' && e[3] == '-' && e[4] == '8';
}

// True when a start tag, as written in the document, refers to an entity other than the five
// predefined ones. Expat expands declared entities inside attribute values before any handler
// sees the values, so the check has to look at the raw tag.
bool refersToDeclaredEntity(std::string_view tag) {
  static constexpr std::string_view kKnown[] = {"amp", "lt", "gt", "quot", "apos"};
  for (auto amp = tag.find('&'); amp != std::string_view::npos; amp = tag.find('&', amp + 1)) {
    if (amp + 1 < tag.size() && tag[amp + 1] == '#') continue;
    const auto semi = tag.find(';', amp);
    const std::string_view name = tag.substr(amp + 1, semi - amp - 1);
    bool known = false;
    for (auto k : kKnown) known = known || name == k;
    if (!known) return true;
  }
  return false;
}

class StrictParser {
 public:
  StrictParser(std::string_view doc, std::function<void(const Leaf&)> onLeaf)
      : doc_(doc), onLeaf_(std::move(onLeaf)) {}

  // True when the root element ended with no fault before it.
  bool run() {
    // Naming UTF-8 here makes Expat ignore the declared encoding; the declaration handler
    // then refuses any other declared one, so the document is never decoded as anything else.
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (p == nullptr) return false;
    parser_ = p;
    XML_SetUserData(p, this);
    XML_SetXmlDeclHandler(p, &StrictParser::onXmlDecl);
    XML_SetElementHandler(p, &StrictParser::onStart, &StrictParser::onEnd);
    XML_SetCharacterDataHandler(p, &StrictParser::onText);
    // A default handler turns off the expansion of declared entities in content; their
    // references come here instead and end the parse.
    XML_SetDefaultHandler(p, &StrictParser::onDefault);
    XML_SetSkippedEntityHandler(p, &StrictParser::onSkippedEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 64 * 1024);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 4.0f);
    // Callers read at most a few MiB, far below what one call can take.
    const std::string_view doc = doc_.substr(0, INT_MAX);
    XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    XML_ParserFree(p);
    return rootEnded_;
  }

 private:
  static StrictParser& self(void* data) { return *static_cast<StrictParser*>(data); }

  // Expat may still deliver an event or two after a stop; nothing counts once stopped.
  bool stopped() const { return refused_ || rootEnded_; }

  void refuse() {
    refused_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void onXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto& s = self(data);
    if (encoding != nullptr && !isUtf8Name(encoding)) s.refuse();
  }

  static void onStart(void* data, const XML_Char* qname, const XML_Char** atts) {
    auto& s = self(data);
    if (s.stopped()) return;
    const XML_Index at = XML_GetCurrentByteIndex(s.parser_);
    const int count = XML_GetCurrentByteCount(s.parser_);
    if (at >= 0 && count > 0 && static_cast<std::size_t>(at) < s.doc_.size() &&
        refersToDeclaredEntity(s.doc_.substr(static_cast<std::size_t>(at), count))) {
      s.refuse();
      return;
    }
    ++s.depth_;
    if (s.depth_ == 2) {
      s.parent_ = localName(qname);
    } else if (s.depth_ == 3) {
      s.name_ = localName(qname);
      s.text_.clear();
      s.attrs_.clear();
      for (int i = 0; atts[i] != nullptr; i += 2) {
        s.attrs_.emplace_back(localName(atts[i]), atts[i + 1]);
      }
    }
  }

  static void onEnd(void* data, const XML_Char*) {
    auto& s = self(data);
    if (s.stopped()) return;
    if (s.depth_ == 3) s.onLeaf_(Leaf{s.parent_, s.name_, s.text_, s.attrs_});
    if (--s.depth_ == 0) {
      s.rootEnded_ = true;
      XML_StopParser(s.parser_, XML_FALSE);
    }
  }

  static void onText(void* data, const XML_Char* text, int len) {
    auto& s = self(data);
    if (!s.stopped() && s.depth_ == 3) s.text_.append(text, static_cast<std::size_t>(len));
  }

  static void onDefault(void* data, const XML_Char* text, int len) {
    auto& s = self(data);
    if (!s.stopped() && s.depth_ > 0 && len > 0 && text[0] == '&') s.refuse();
  }

  static void onSkippedEntity(void* data, const XML_Char*, int isParameterEntity) {
    auto& s = self(data);
    if (!s.stopped() && !isParameterEntity) s.refuse();
  }

  std::string_view doc_;
  std::function<void(const Leaf&)> onLeaf_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;
  std::string parent_;  // local name of the open element at depth 2
  std::string name_;    // local name of the open element at depth 3
  std::string text_;    // its direct character data so far
  Attrs attrs_;         // its attributes
  bool refused_ = false;
  bool rootEnded_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> containerRootfiles(std::string_view doc) {
  std::vector<std::string> paths;
  StrictParser parser(doc, [&](const Leaf& leaf) {
    if (leaf.parent != "rootfiles" || leaf.name != "rootfile") return;
    std::string fullPath;
    for (const auto& [name, value] : leaf.attrs) {
      if (name == "full-path") {
        fullPath = value;
        break;
      }
    }
    paths.push_back(std::move(fullPath));
  });
  if (!parser.run()) return std::nullopt;
  return paths;
}

PackageMetadata packageMetadata(std::string_view doc) {
  PackageMetadata meta;
  StrictParser parser(doc, [&](const Leaf& leaf) {
    if (leaf.parent != "metadata") return;
    if (leaf.name == "title") meta.titles.emplace_back(leaf.text);
    if (leaf.name == "creator") meta.creators.emplace_back(leaf.text);
  });
  parser.run();
  return meta;
}

}  // namespace tv
