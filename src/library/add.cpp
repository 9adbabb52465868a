#include "library/add.h"

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "library/epub.h"
#include "library/move_file.h"
#include "platform/digest.h"

namespace tv {

namespace {

// The file name and its extension ("." and what follows it, or empty), where the name starts
// after the last "/" or "\" whatever the system's own separator is.
struct NameParts {
  std::string_view stem;
  std::string_view extension;
};

NameParts splitName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

AddResult failed(Error e) { return {Book{}, fail(std::move(e))}; }

}  // namespace

AddResult add(Library& library, const std::filesystem::path& ebook,
              const std::filesystem::path& audio, double durationSec) {
  auto bookDigest = fileSha(ebook);
  if (!bookDigest) return failed(bookDigest.error());
  auto audioDigest = fileSha(audio);
  if (!audioDigest) return failed(audioDigest.error());

  const std::string id = pairId(bookDigest->sha, audioDigest->sha);
  if (auto stored = library.get(id)) return {*stored, {}, true};

  const std::string ebookText = pathToUtf8(ebook);
  const std::string audioText = pathToUtf8(audio);
  const NameParts ebookName = splitName(ebookText);
  EpubInfo info = epubMeta(ebook);

  Book b;
  b.pairId = id;
  b.title = info.title.empty() ? std::string(ebookName.stem) : std::move(info.title);
  b.author = std::move(info.author);
  b.bookName = "book" + toLower(ebookName.extension);
  b.bookBytes = bookDigest->bytes;
  b.bookSha = std::move(bookDigest->sha);
  b.audioName = "audio" + toLower(splitName(audioText).extension);
  b.audioBytes = audioDigest->bytes;
  b.audioSha = std::move(audioDigest->sha);
  b.durationSec = durationSec;

  if (auto st = createDirs(library.pairDir(id)); !st) return failed(st.error());
  if (auto st = moveFile(ebook, library.bookPath(b)); !st) return failed(st.error());
  if (auto st = moveFile(audio, library.audioPath(b)); !st) return failed(st.error());
  Status saved = library.save(b);
  return {std::move(b), std::move(saved)};
}

}  // namespace tv
