// What the read-aloud export takes from the text side: one content document of the ebook with its
// sentences marked and, for each mark, where in the audio it is read.
//
// A sentence of the document's text is wrapped in <span id="..."> elements, one span for each
// piece of it that lies inside one element (a sentence that crosses <em> or <a> boundaries gets
// several spans), so the markup stays well-formed and the text without the spans is the
// original's. Each span has one clip: the stretch of the audio in which its words are read.
// Plain values, safe to hand between threads.
#pragma once

#include <string>
#include <vector>

namespace tv {

struct SpanClip {
  std::string spanId;    // the id of the span in the document, unique in the document
  double clipBegin = 0;  // seconds from the beginning of the whole audio
  double clipEnd = 0;    // never less than clipBegin, never past the audio's end
};

struct OverlaidDocument {
  std::string path;             // the document's entry name inside the ebook's archive
  std::string xhtml;            // the whole document, with the sentence spans added
  std::vector<SpanClip> clips;  // in reading order; clip begins never decrease; never empty
};

}  // namespace tv
