// The navigation document that an EPUB 3 package must have, made for a book that came as EPUB 2
// from its NCX: the NCX's navMap as a nested list of links in a <nav epub:type="toc">, each
// link's target made relative to the new document's own folder. An NCX that cannot be read or
// lists nothing gives one link to the first document of the spine, under the book's title.
// Pure function; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// ncx: the NCX's text (may be empty), ncxEntry its entry in the archive; navEntry the new
// document's entry; fallbackEntry the first spine document.
std::string navFromNcx(std::string_view ncx, std::string_view ncxEntry, std::string_view navEntry,
                       std::string_view title, std::string_view fallbackEntry);

}  // namespace tv
