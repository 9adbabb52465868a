// makeReadAloud: the whole making of a book's read-aloud EPUB, from the files of its pair
// folder: the heard words (words.json) are set against the ebook's text by the overlay (the
// sentences and their clips, one document at a time), the audio is made ready (converted when
// it is not MP3 or AAC in MP4) and the package is written (read_aloud_epub.h).
//
// Progress, 0 to 1: the text pass is the first tenth, a conversion (when one is needed) the
// next half, the archive the rest. The converted audio lies in scratch (a file path) only while
// the package is written and is removed at the end, whatever the outcome. Blocks the calling
// thread and reports on it; a stop ends it at the next step, or kills FFmpeg, or gives up the
// archive. Safe from any thread; calls for different books are independent.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "overlay/overlaid_document.h"
#include "transcribe/words.h"

namespace tv {

// The text side, as overlay/overlay.h gives it: onDocument is called once per content document
// with read text, in spine order.
using Overlayer =
    std::function<Status(const std::filesystem::path& ebook, const std::vector<TimedWord>& heard, double audioSeconds,
                         const std::stop_token& stop, const std::function<Status(OverlaidDocument)>& onDocument)>;

struct ReadAloudFiles {
  std::filesystem::path ebook;
  std::filesystem::path audio;
  double audioSeconds = 0;
  std::filesystem::path words;    // words.json
  std::filesystem::path out;      // readaloud.epub (written as out.tmp, then renamed)
  std::filesystem::path scratch;  // where a converted audio may lie meanwhile
  std::filesystem::path ffmpeg;
};

// A transcript that matches nothing of the ebook (another book's) gives a package with the
// audio and no overlay: still a valid EPUB, and the page warns of the low match rate.
// Errors: "couldn't read the word list: %w", the overlay's, the conversion's and the
// package's; Error::cancelled() after a stop.
Status makeReadAloud(const ReadAloudFiles& files, const Overlayer& overlay, const std::stop_token& stop,
                     const std::function<void(double)>& progress);

}  // namespace tv
