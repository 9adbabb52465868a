// Paths inside an EPUB's archive ("OEBPS/text/ch1.xhtml": "/" between folders, no leading "/")
// and the relative hrefs between them that the package, navigation and SMIL documents hold.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// The folder of an entry with its trailing "/" ("OEBPS/" for "OEBPS/content.opf"; "" at the
// top).
std::string entryFolder(std::string_view entry);

// The entry an href written in a document inside folder names: its "#..." and "?..." dropped,
// percent-decoded, joined to folder and cleaned; "" for an href with a scheme ("http:...").
std::string resolveHref(std::string_view folder, std::string_view href);

// The href from a document in folder to entry, with the characters an href must not hold
// (blanks, "%", "#", "?" and the like) percent-encoded ("../text/ch1.xhtml").
std::string relativeHref(std::string_view folder, std::string_view entry);

// The fragment of an href, with its "#" ("#p3"), or "".
std::string_view hrefFragment(std::string_view href);

}  // namespace tv
