#include "library/strict_xml.h"

#include <algorithm>
#include <climits>

// Debian's and vcpkg's Expat are built with DTD support, but expat.h only declares the
// amplification limits when the macro is set by the includer.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include "library/xhtml_entities.h"

namespace tv {

namespace {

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

}  // namespace

// Expat's callbacks, with access to the object's state.
struct StrictXml::Expat {
  static StrictXml& self(void* data) { return *static_cast<StrictXml*>(data); }
  static XML_Parser parser(StrictXml& s) { return static_cast<XML_Parser>(s.parser_); }

  // Expat may still deliver an event or two after a stop; nothing counts once stopped.
  static bool stopped(const StrictXml& s) { return s.refused_ || s.rootEnded_; }

  static void refuse(StrictXml& s) {
    s.refused_ = true;
    XML_StopParser(parser(s), XML_FALSE);
  }

  static void onXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto& s = self(data);
    if (encoding != nullptr && !isUtf8Name(encoding)) refuse(s);
  }

  static void onStart(void* data, const XML_Char* qname, const XML_Char** atts) {
    auto& s = self(data);
    if (stopped(s)) return;
    const XML_Index at = XML_GetCurrentByteIndex(parser(s));
    const int count = XML_GetCurrentByteCount(parser(s));
    if (at >= 0 && count > 0 && static_cast<std::size_t>(at) < s.doc_.size() &&
        refersToDeclaredEntity(s.doc_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count)))) {
      refuse(s);
      return;
    }
    if (s.depth_ == kMaxXmlDepth) {
      refuse(s);
      return;
    }
    ++s.depth_;
    s.attrs_.clear();
    for (int i = 0; atts[i] != nullptr; i += 2) s.attrs_.emplace_back(localName(atts[i]), atts[i + 1]);
    s.onStart(s.depth_, localName(qname), s.attrs_);
  }

  static void onEnd(void* data, const XML_Char*) {
    auto& s = self(data);
    if (stopped(s)) return;
    s.onEnd(s.depth_);
    if (--s.depth_ == 0) {
      s.rootEnded_ = true;
      XML_StopParser(parser(s), XML_FALSE);
    }
  }

  static void onText(void* data, const XML_Char* text, int len) {
    auto& s = self(data);
    if (!stopped(s) && s.depth_ > 0) s.onText(s.depth_, std::string_view(text, static_cast<std::size_t>(len)));
  }

  // A default handler turns off the expansion of declared entities in content; their
  // references come here instead and end the parse.
  static void onDefault(void* data, const XML_Char* text, int len) {
    auto& s = self(data);
    if (!stopped(s) && s.depth_ > 0 && len > 0 && text[0] == '&') refuse(s);
  }

  static void onCdataStart(void* data) { self(data).inCdata_ = true; }
  static void onCdataEnd(void* data) { self(data).inCdata_ = false; }

  static void onSkippedEntity(void* data, const XML_Char*, int isParameterEntity) {
    auto& s = self(data);
    if (!stopped(s) && !isParameterEntity) refuse(s);
  }
};

StrictXml::StrictXml(std::string_view doc, XmlEntities entities) : doc_(doc) {
  if (entities == XmlEntities::kXhtml) {
    resolved_ = resolveXhtmlEntities(doc, &changes_);
    doc_ = resolved_;
  }
}

bool StrictXml::run() {
  // Naming UTF-8 here makes Expat ignore the declared encoding; the declaration handler then
  // refuses any other declared one, so the document is never decoded as anything else.
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) return false;
  parser_ = p;
  XML_SetUserData(p, this);
  XML_SetXmlDeclHandler(p, &Expat::onXmlDecl);
  XML_SetElementHandler(p, &Expat::onStart, &Expat::onEnd);
  XML_SetCharacterDataHandler(p, &Expat::onText);
  XML_SetDefaultHandler(p, &Expat::onDefault);
  XML_SetSkippedEntityHandler(p, &Expat::onSkippedEntity);
  XML_SetCdataSectionHandler(p, &Expat::onCdataStart, &Expat::onCdataEnd);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 64 * 1024);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 4.0f);
  // Callers read at most a few MiB, far below what one call can take.
  const std::string_view doc = doc_.substr(0, INT_MAX);
  XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  XML_ParserFree(p);
  parser_ = nullptr;
  return rootEnded_;
}

std::pair<std::size_t, std::size_t> StrictXml::eventBytes() const {
  const auto p = static_cast<XML_Parser>(parser_);
  if (p == nullptr) return {0, 0};
  const XML_Index at = XML_GetCurrentByteIndex(p);
  const int count = XML_GetCurrentByteCount(p);
  if (at < 0) return {0, 0};
  const std::size_t from = std::min(static_cast<std::size_t>(at), doc_.size());
  return {from, std::min(from + static_cast<std::size_t>(std::max(count, 0)), doc_.size())};
}

std::size_t StrictXml::sourceOffset(std::size_t at) const {
  // The last change that starts at or before at.
  const auto next = std::upper_bound(changes_.begin(), changes_.end(), at,
                                     [](std::size_t a, const EntityChange& c) { return a < c.resolvedAt; });
  if (next == changes_.begin()) return at;
  const EntityChange& c = *(next - 1);
  if (at < c.resolvedAt + c.resolvedSize) return c.sourceAt;
  return c.sourceAt + c.sourceSize + (at - c.resolvedAt - c.resolvedSize);
}

}  // namespace tv
