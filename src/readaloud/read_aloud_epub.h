// writeReadAloudEpub: the read-aloud EPUB of a synced book, from the ebook, its content
// documents with their sentence spans and clips (overlay/), and the audio.
//
// The file is an EPUB 3 with Media Overlays: the ebook's entries in their order (copied as
// stored, compressed data and all; "mimetype" first and stored, as the container requires),
// each read document replaced by its overlaid text with the highlight style linked, one SMIL
// document per read document beside a style sheet and the audio in a folder "readaloud" next to
// the package document, and the package upgraded (package_document.h). A book that came as
// EPUB 2 also gets a navigation document made from its NCX, which stays, and the HTML document
// type on its content documents. The audio is stored uncompressed and streamed from its file.
//
// The archive is written as out with ".tmp" appended, flushed and renamed over out only when
// complete, so no reader ever finds half an archive under out; a failure or a stop leaves out
// as it was and no ".tmp". Memory: the documents (already in memory) and a fixed buffer; the
// audio never is.
//
// Errors: "couldn't read the ebook: %s" for an ebook whose package can't be read, the file
// system's errors as they are, Error::cancelled() after a stop. Blocks the calling thread and
// reports progress (0 to 1) on it. Safe from any thread; calls on different outs are
// independent.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "overlay/overlaid_document.h"

namespace tv {

// The class that the package names for the sentence being read, and the style the books gets
// for it.
inline constexpr std::string_view kActiveClass = "-epub-media-overlay-active";

struct PackageAudio {
  std::filesystem::path file;  // MP3, or AAC in MP4
  std::string mediaType;       // "audio/mpeg" or "audio/mp4"
  double seconds = 0;          // its length
};

Status writeReadAloudEpub(const std::filesystem::path& ebook, const std::vector<OverlaidDocument>& documents,
                          const PackageAudio& audio, const std::filesystem::path& out, const std::stop_token& stop,
                          const std::function<void(double)>& progress);

}  // namespace tv
