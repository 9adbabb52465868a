// The running text of an ebook: the content documents of the package's spine, in spine order,
// for comparing the book with what the speech engine heard.
//
// The package document is found as epubMeta finds it (the container's first rootfile); each
// spine href is resolved against the package document's folder, percent-decoded, its fragment
// dropped, and cleaned like the rootfile path. Documents that are missing, unreadable, outside
// the archive or not UTF-8 XML give no text; a document with a fault gives the text before it.
// Memory and time are bounded whatever the archive holds: at most kEpubDocumentLimit bytes of
// each document and kEpubTextLimit bytes of documents in all are decompressed. Pure function,
// safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tv {

inline constexpr std::size_t kEpubDocumentLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kEpubTextLimit = 64 * 1024 * 1024;

// Calls onDocument with the text of each spine document in turn (see documentText), never
// with more than one document's text alive at a time, until it returns false. Nothing is called
// for a file that is not an EPUB.
void epubText(const std::filesystem::path& ebook, const std::function<bool(std::string_view)>& onDocument);

// The same walk, for each spine document its entry name in the archive and its bytes as read
// (at most kEpubDocumentLimit, within what is left of kEpubTextLimit: a document cut short
// there is not well-formed). A document the spine names twice comes each time.
void epubDocuments(const std::filesystem::path& ebook,
                   const std::function<bool(std::string_view name, std::string_view doc)>& onDocument);

}  // namespace tv
