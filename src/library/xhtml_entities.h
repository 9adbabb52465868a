// The named character entities of XHTML 1.0 (its three entity sets, Latin-1, symbols and
// special characters: 253 names), for reading the text of content documents that use them
// without fetching their DTD. A fixed table; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// The code point of an XHTML entity name ("nbsp" -> U+00A0); nullopt for any other name.
std::optional<char32_t> xhtmlEntity(std::string_view name);

// What a reference to a name that is no XHTML entity becomes: U+2060 WORD JOINER, which reads as
// nothing (words and sentence breaks ignore it) and, unlike dropping the reference, never joins
// its neighbours into markup the document does not have ("<&x;?pi?>", "-&x;->", "&&x;amp;").
inline constexpr char32_t kUnknownEntity = 0x2060;

// doc with every reference to a named entity other than the five of XML itself ("&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;") replaced by its character when it is an XHTML one and
// by kUnknownEntity otherwise. Numeric references and everything else stay as written.
// When changes is given, each replacement is appended to it, in document order.
struct EntityChange {
  std::size_t resolvedAt = 0;    // where the character stands in the result
  std::size_t resolvedSize = 0;  // its bytes there (none for a dropped reference)
  std::size_t sourceAt = 0;      // where the reference stood in doc
  std::size_t sourceSize = 0;    // the reference's bytes, "&" to ";"
};
std::string resolveXhtmlEntities(std::string_view doc, std::vector<EntityChange>* changes = nullptr);

}  // namespace tv
