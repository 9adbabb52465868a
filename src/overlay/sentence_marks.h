// The sentences of one content document, marked: each sentence of the body's text wrapped in
// <span id="..."> elements, one for each piece of it that lies inside one element, and the words
// that each span holds, for timing them from the aligned transcript.
//
// The text read is the character data inside "body" in document order, except inside elements
// that are not read aloud (head, script, style, template, svg, math, nav) and inside CDATA sections
// (whose words count, but which can hold no span). Inline elements (a, em, span, sup and the
// like) join the text around them ("won<em>der</em>" is one word); a br or img parts words; every
// other element starts and ends a paragraph, which ends a sentence too. Sentences come from ICU
// (platform/sentence_breaks.h) over that text, with line ends read as blanks.
//
// A piece of a sentence is its text inside one element between two tags; it gets a span when it
// holds a letter or digit (white space and punctuation alone get none), trimmed of white space
// at both ends. The spans go in exactly there, so the document's bytes outside the added tags are the
// original's and the markup stays well-formed. A span takes the namespace prefix of the element
// it stands in. Ids are the sentence's number ("tvs12", then "tvs12-2" for its second piece)
// under a prefix that no id in the document starts with, so none collides.
//
// Words are cut and normalised as match/reader_words does, each stretch of text between blanks
// and sentence ends by itself; a word belongs to the piece in which it starts, so a span that
// holds only the end of a word ("graph" of "para<b>graph</b>") holds none.
// Pure function, safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv {

struct MarkedSpan {
  std::string id;
  std::size_t firstWord = 0;  // the span's words: [firstWord, endWord) of MarkedDocument::words
  std::size_t endWord = 0;
  std::size_t chars = 0;  // characters of its text
};

struct MarkedDocument {
  std::string xhtml;               // the document with the spans
  std::vector<std::string> words;  // every word read, in order (those outside spans too)
  std::vector<MarkedSpan> spans;   // in document order
};

// nullopt for a document that is not well-formed XML (a span could not be placed safely in it);
// an error when the sentence breaks fail.
Result<std::optional<MarkedDocument>> markSentences(std::string_view xhtml);

}  // namespace tv
