/*
 * Runs the steps one after another, each fed by the one before: words, overlaid documents, audio,
 * package. A failure in the text steps returns at once; from the audio step on, the outcome is
 * held until the scratch file has been dealt with.
 */
#include "readaloud/make_read_aloud.h"

#include "base/files.h"
#include "base/paths.h"
#include "platform/folders.h"
#include "readaloud/package_audio.h"
#include "readaloud/read_aloud_epub.h"

namespace tv {

namespace {

// With a conversion the archive's progress runs from 0.6 to 1, without one from 0.1 to 1.
constexpr double kTextShare = 0.1;
constexpr double kConversionShare = 0.5;

// The word list is written by the sync job; 1 GiB is far beyond any book's.
constexpr std::size_t kWordsLimit = std::size_t{1} << 30;

}  // namespace

Status makeReadAloud(const ReadAloudFiles& files, const Overlayer& overlay, const std::stop_token& stop,
                     const std::function<void(double)>& progress) {
  auto report = [&](double f) {
    if (progress) progress(f);
  };
  auto text = readFile(files.words, kWordsLimit);
  if (!text) return fail(Error::wrap("couldn't read the word list: %w", text.error()));
  auto heard = parseWords(*text);
  if (!heard) return fail(Error::wrap("couldn't read the word list: %w", heard.error()));
  text->clear();
  text->shrink_to_fit();

  std::vector<OverlaidDocument> documents;
  Status overlaid = overlay(files.ebook, *heard, files.audioSeconds, stop, [&](OverlaidDocument doc) -> Status {
    documents.push_back(std::move(doc));
    return {};
  });
  if (!overlaid) return overlaid;
  if (stop.stop_requested()) return fail(Error::cancelled());
  heard->clear();
  heard->shrink_to_fit();
  report(kTextShare);

  // The same test that packageAudio makes, so it tells whether scratch is written at all.
  const bool converting = !coreAudioType(pathToUtf8(files.audio.filename())).has_value();
  const double archiveFrom = converting ? kTextShare + kConversionShare : kTextShare;
  auto audio = packageAudio(files.ffmpeg, files.audio, files.audioSeconds, files.scratch, stop,
                            [&](double f) { report(kTextShare + kConversionShare * f); });
  // Not returned here, because a failed or stopped conversion may leave a partial file for the
  // removal below.
  Status made = audio ? Status{} : fail(audio.error());
  if (made) {
    made = writeReadAloudEpub(files.ebook, documents, *audio, files.out, stop,
                              [&](double f) { report(archiveFrom + (1 - archiveFrom) * f); });
  }
  if (converting) (void)platform::removeAll(files.scratch);
  return made;
}

}  // namespace tv
