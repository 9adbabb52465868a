// The two XML documents of an EPUB that the library reads: the container ("which package
// document") and the package document's metadata ("title and creator").
//
// Both are read by one strict parser: only the five predefined entities and numeric character
// references are known (an entity declared in a DTD is refused where it is used, and nothing
// outside the document is ever fetched), text must be valid UTF-8, a document that declares
// any other encoding is refused at its declaration, and Expat's protection against entity
// amplification stays on. Elements and attributes are matched by local name, whatever their
// prefix or namespace. Elements completed before a fault are reported; reading ends when the
// root element ends, so bytes after it do not matter. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// The "full-path" of every root > "rootfiles" > "rootfile" element, in document order (an
// element without the attribute gives an empty text); nullopt when the document has a fault.
std::optional<std::vector<std::string>> containerRootfiles(std::string_view doc);

struct PackageMetadata {
  // The direct character data of every root > "metadata" > "title" / "creator" element that
  // was completed, even when the document has a fault further on; not trimmed.
  std::vector<std::string> titles;
  std::vector<std::string> creators;
};
PackageMetadata packageMetadata(std::string_view doc);

}  // namespace tv
