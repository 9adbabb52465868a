// The text side of the read-aloud EPUB: every spine document of the ebook with its sentences
// marked (sentence_marks.h) and each mark timed from the words heard (clip_times.h), handed on
// one document at a time.
//
// The ebook is read within the limits of library/epub_text (the spine's documents that lie
// inside the archive, at most kEpubDocumentLimit bytes each and kEpubTextLimit in all); a
// document that is not well-formed, or that the spine names a second time, is passed over. The
// whole book is aligned with the whole transcript at once, so a chapter's timing may come from
// anywhere in the audio. Memory: the book's words and their times, and one document at a time.
// It reads the ebook twice (once for the words, once for the documents handed on), so nothing
// but the words is kept between. Safe on any thread; blocks for a second or so on a long book.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "overlay/overlaid_document.h"
#include "transcribe/words.h"

namespace tv {

// Calls onDocument for each spine document that has read text (at least one clip), in spine
// order. heard is the transcript in the order spoken; audioSeconds the audio's length, which no
// clip passes (with 0, none is made). An error from onDocument stops it and is returned; a stop request gives
// Error::cancelled(); a failure of the sentence breaks is returned as it is. An ebook that
// cannot be read gives no documents and no error.
Status overlayDocuments(const std::filesystem::path& ebook, const std::vector<TimedWord>& heard, double audioSeconds,
                        const std::stop_token& stop, const std::function<Status(OverlaidDocument)>& onDocument);

}  // namespace tv
