// The changes the read-aloud package makes to a content document besides the sentence spans:
// the highlight style linked in its head, and, for a book upgraded from EPUB 2, the document
// type of HTML instead of XHTML 1.1's (EPUB 3's documents are HTML). Pure functions; safe on
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// The document with <link rel="stylesheet"> to href added before "</head>"; unchanged when it
// has no such end tag.
std::string linkStyle(std::string_view xhtml, std::string_view href);

// An XHTML 1.1 document of an EPUB 2 as EPUB 3 takes it: its DOCTYPE declaration, if any,
// replaced by "<!DOCTYPE html>", and the <meta http-equiv> elements that HTML does not know
// ("Content-Style-Type" and the like) left out.
std::string htmlDocument(std::string_view xhtml);

// The manifest properties that an EPUB 3 package must give a content document for what it
// holds: "svg", "mathml" and "scripted", blank-separated; "" for none.
std::string contentProperties(std::string_view xhtml);

}  // namespace tv
