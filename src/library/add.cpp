#include "library/add.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_name.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "library/epub.h"
#include "library/move_file.h"
#include "platform/digest.h"
#include "platform/folders.h"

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
  const std::string_view extension = fileExtension(name);
  return {name.substr(0, name.size() - extension.size()), extension};
}

AddResult failed(Error e) { return {Book{}, fail(std::move(e))}; }

// The record of a pair from its files' digests, with title and author read from the ebook
// (its file name's stem when the ebook has no title).
Book recordOf(const std::filesystem::path& ebook, std::string_view ebookName, FileDigest bookDigest,
              std::string_view audioName, FileDigest audioDigest, double durationSec) {
  const NameParts bookParts = splitName(ebookName);
  EpubInfo info = epubMeta(ebook);
  Book b;
  b.pairId = pairId(bookDigest.sha, audioDigest.sha);
  b.title = info.title.empty() ? std::string(bookParts.stem) : std::move(info.title);
  b.author = std::move(info.author);
  b.bookName = "book" + toLower(bookParts.extension);
  b.bookBytes = bookDigest.bytes;
  b.bookSha = std::move(bookDigest.sha);
  b.audioName = "audio" + toLower(splitName(audioName).extension);
  b.audioBytes = audioDigest.bytes;
  b.audioSha = std::move(audioDigest.sha);
  b.durationSec = durationSec;
  return b;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "nothing" : out;
}

}  // namespace

AddResult add(Library& library, const std::filesystem::path& ebook, const std::filesystem::path& audio,
              double durationSec, Filing filing) {
  auto bookDigest = fileSha(ebook);
  if (!bookDigest) return failed(bookDigest.error());
  auto audioDigest = fileSha(audio);
  if (!audioDigest) return failed(audioDigest.error());

  const std::string id = pairId(bookDigest->sha, audioDigest->sha);
  if (auto stored = library.get(id)) return {*stored, {}, true};

  Book b = recordOf(ebook, pathToUtf8(ebook), std::move(*bookDigest), pathToUtf8(audio), std::move(*audioDigest),
                    durationSec);
  b.addedAt = filing.addedAt;
  b.uploadedNames = std::move(filing.uploadedNames);

  // A failure takes the pair folder away with whatever had been moved or written into it (a
  // partial copy, a whole meta.json.tmp that the next start would otherwise put in place), so
  // that an addition reported as failed never comes back.
  auto undo = [&](Error e) {
    (void)library.remove(id);
    return failed(std::move(e));
  };
  if (auto st = createDirs(library.pairDir(id)); !st) return failed(st.error());
  if (auto st = moveFile(ebook, library.bookPath(b)); !st) return undo(st.error());
  if (auto st = moveFile(audio, library.audioPath(b)); !st) return undo(st.error());
  if (auto st = library.save(b); !st) return undo(st.error());
  return {std::move(b), {}};
}

Result<RebuiltRecord> rebuildRecord(const Library& library, std::string_view id) {
  const std::filesystem::path dir = library.pairDir(id);
  std::vector<std::string> names, ebooks, audios;
  auto listed = platform::listFolder(dir);
  if (!listed) return fail(listed.error());
  for (std::string& name : *listed) {
    if (isStoredName(name, "book")) ebooks.push_back(name);
    if (isStoredName(name, "audio")) audios.push_back(name);
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  RebuiltRecord found{std::nullopt, joined(names)};
  if (ebooks.size() != 1 || audios.size() != 1) return found;
  const std::filesystem::path ebook = dir / pathFromUtf8(ebooks[0]), audio = dir / pathFromUtf8(audios[0]);
  auto bookDigest = fileSha(ebook);
  if (!bookDigest) return fail(bookDigest.error());
  auto audioDigest = fileSha(audio);
  if (!audioDigest) return fail(audioDigest.error());
  Book b = recordOf(ebook, ebooks[0], std::move(*bookDigest), audios[0], std::move(*audioDigest), 0);
  if (b.pairId == id) found.book = std::move(b);
  return found;
}

}  // namespace tv
