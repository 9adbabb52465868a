// The XML documents of an EPUB that the library reads: the container ("which package
// document"), the package document ("title and creator", "which documents in which order") and
// the spine's content documents ("what text").
//
// All are read by the strict parser of strict_xml.h: only the five predefined entities and
// numeric character references are known (the spine and the content documents, read for their
// text, know XHTML's named entities too and skip other undeclared ones), text must be valid
// UTF-8, any other declared encoding is refused, entity amplification is refused. Elements and attributes are matched by
// local name, whatever their prefix or namespace. What was completed before a fault is
// reported; reading ends when the root element ends. Pure functions, safe on any thread.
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

// The "href" of the root > "manifest" > "item" named by each root > "spine" > "itemref"
// "idref", in spine order, as written (not resolved). Itemrefs naming no item, or an item
// without href, are left out.
std::vector<std::string> packageSpine(std::string_view doc);

// The cover image a package document names: the first root > "manifest" > "item" whose
// "properties" hold the token "cover-image" (EPUB 3), else the item whose "id" is the
// "content" of the first root > "metadata" > "meta" with "name" "cover" (EPUB 2). Its "href" as
// written (not resolved) and its "media-type"; nullopt when the document names none. Items
// completed before a fault count.
struct CoverItem {
  std::string href;
  std::string mediaType;
};
std::optional<CoverItem> packageCover(std::string_view doc);

// What an encryption manifest ("META-INF/encryption.xml") says is encrypted: for every root >
// "EncryptedData", its "EncryptionMethod" "Algorithm" and the "URI" of its "CipherData" >
// "CipherReference" (empty texts where missing). Entries completed before a fault count.
struct EncryptedResource {
  std::string algorithm;
  std::string uri;
};
std::vector<EncryptedResource> encryptedResources(std::string_view doc);

// The character data of a content document, except what lies inside "head", "script" and
// "style" elements, with a blank at every element boundary (so block ends part words). Text
// read before a fault counts; a refused document gives what came before its fault.
std::string documentText(std::string_view doc);

}  // namespace tv
