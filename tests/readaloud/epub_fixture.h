// Ebooks, audio and overlays for the read-aloud tests: real pandoc EPUBs (EPUB 3 and EPUB 2,
// with a cover, with several parts), audio made by FFmpeg, the sentence spans that the text
// side would add (every run of text in the body wrapped, so a sentence that crosses <em> or <a>
// is split there), clips over the audio in reading order, and epubcheck's verdict.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "overlay/overlaid_document.h"

namespace tv::test {

// Runs a shell command; its standard output and error together, and whether it exited 0.
struct CommandOutput {
  bool ok = false;
  std::string text;
};
CommandOutput runCommand(const std::string& command);

// The markdown of a short book with emphasis and a link inside sentences.
std::string sampleMarkdown();

// pandoc from markdown in dir/NAME.md to dir/NAME.epub; extra is more of pandoc's options
// ("--to epub2", "--epub-cover-image=...").
std::filesystem::path pandocEpub(const std::filesystem::path& dir, const std::string& name, const std::string& markdown,
                                 const std::string& extra);

// FFmpeg's sine tone of that length into path (format from the extension).
void makeTone(const std::filesystem::path& path, double seconds);

// The spine's documents with every run of body text wrapped in <span id="sN">, and a clip of
// step seconds for each span in turn, never past audioSeconds.
std::vector<OverlaidDocument> handMadeOverlay(const std::filesystem::path& ebook, double step, double audioSeconds);

// The entries of an archive as unzip lists them, and one entry's bytes.
std::string entryText(const std::filesystem::path& epub, const std::string& entry);

// epubcheck's report for an EPUB; ok when it found no error.
CommandOutput epubcheck(const std::filesystem::path& epub);

}  // namespace tv::test
