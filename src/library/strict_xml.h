// The one XML reader of the library: Expat set up for documents from untrusted ebooks.
//
// Only the five predefined entities and numeric character references are known (an entity
// declared in a DTD is refused where it is used, and nothing outside the document is ever
// fetched), text must be valid UTF-8, a document that declares any other encoding is refused at
// its declaration, Expat's protection against entity amplification stays on, and an element
// nested deeper than kMaxXmlDepth is a fault. Names are
// handed to the hooks as local names, whatever their prefix or namespace. Events seen before a
// fault are delivered; nothing is delivered after it, and reading ends when the root element
// ends, so bytes after it do not matter. Expat keeps some 140 bytes for every open element, so
// without the depth limit a 4 MiB document of nothing but start tags would cost 200 MB.
//
// Reading the text of content documents (XmlEntities::kXhtml), the named character entities of
// XHTML are known as well and references to any other named entity are skipped: such documents
// name the XHTML DTD, whose entities are declared there and never fetched, so for them an
// entity the document does not declare is no fault.
//
// A subclass overrides the hooks it needs and calls run() once. One object per document and
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/xhtml_entities.h"

namespace tv {

// Real ebooks nest a few dozen elements at most.
inline constexpr int kMaxXmlDepth = 256;

enum class XmlEntities { kStrict, kXhtml };

class StrictXml {
 public:
  using Attrs = std::vector<std::pair<std::string, std::string>>;

  explicit StrictXml(std::string_view doc, XmlEntities entities = XmlEntities::kStrict);
  virtual ~StrictXml() = default;
  StrictXml(const StrictXml&) = delete;
  StrictXml& operator=(const StrictXml&) = delete;

  // True when the root element ended with no fault before it.
  bool run();

 protected:
  // depth counts from 1 for the root element; attrs by local name.
  virtual void onStart(int depth, std::string_view name, const Attrs& attrs) = 0;
  virtual void onEnd(int depth) = 0;
  // Character data directly inside the innermost open element at depth; may come in pieces.
  virtual void onText(int depth, std::string_view text) = 0;

  // During a hook, the bytes of the document as parsed (parsed()) that the event stands for:
  // a whole start tag, an end tag (none for the end of an empty-element tag), or the source of a
  // piece of text. A piece's source may differ from its text: a character reference, a line
  // end of two bytes read as one line feed. Parsed and given documents differ only where
  // XHTML's named entities were resolved (sourceOffset maps back).
  std::pair<std::size_t, std::size_t> eventBytes() const;
  std::string_view parsed() const { return doc_; }
  // True while the text delivered stands inside a CDATA section.
  bool inCdata() const { return inCdata_; }
  // The offset in the document as given of the offset at in the parsed one; an offset inside a
  // resolved character maps to the start of its reference.
  std::size_t sourceOffset(std::size_t at) const;

 private:
  struct Expat;

  std::string resolved_;               // the document with XHTML's entities resolved (kXhtml)
  std::vector<EntityChange> changes_;  // where resolved_ differs from the given document
  std::string_view doc_;
  void* parser_ = nullptr;
  int depth_ = 0;
  Attrs attrs_;  // the attributes of the start tag being delivered
  bool refused_ = false;
  bool rootEnded_ = false;
  bool inCdata_ = false;
};

}  // namespace tv
