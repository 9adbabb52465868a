// Opening the library: loading the pair folders and putting right what a crash can leave
// behind (a removal cut short, an addition killed during its first save, a new word list not
// yet moved into place, the work folder of a re-sync), then checking each record against its
// files.
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "library/book_files.h"
#include "library/library.h"
#include "platform/digest.h"
#include "platform/file_writer.h"
#include "platform/folders.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

// A record is a few hundred bytes; anything this large is not one and is not read whole.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

std::optional<Book> readRecord(const fs::path& file, const std::string& folderName) {
  auto text = readFile(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto book = decodeBook(*text);
  // The record's names are joined into served paths: only the forms add writes count.
  if (!book || !isPairId(folderName) || book->pairId != folderName || !isStoredName(book->bookName, "book") ||
      !isStoredName(book->audioName, "audio")) {
    return std::nullopt;
  }
  return std::move(*book);
}

// The record of a pair folder. Without meta.json, a meta.json.tmp that is a whole record for
// this folder is the first save of an addition that was killed before its rename: the rename
// is done now. A partly written one does not decode and is left as it is.
std::optional<Book> loadRecord(const fs::path& dir, const std::string& name) {
  const fs::path meta = dir / "meta.json";
  std::error_code ec;
  if (fs::exists(meta, ec) || ec) return readRecord(meta, name);
  fs::path tmp = meta;
  tmp += ".tmp";
  auto book = readRecord(tmp, name);
  if (!book) return std::nullopt;
  if (!platform::renameSynced(tmp, meta)) return std::nullopt;
  return book;
}

// A folder that may hold a pair but holds no record at all (a meta.json that does not decode
// is a record, left as it is).
bool unrecorded(const fs::path& entry, const std::string& name) {
  std::error_code ec;
  if (!isPairId(name) || !fs::is_directory(entry, ec) || ec) return false;
  return !fs::exists(entry / "meta.json", ec) && !ec;
}

// updateWords saved the record and was cut short before the rename: the staged list is the one
// the record names when its size and digest are the recorded ones.
void finishWordsMove(const Library& lib, const Book& b) {
  const fs::path staged = lib.stagedWordsPath(b.pairId);
  std::error_code ec;
  const auto size = fs::file_size(staged, ec);
  if (ec || static_cast<std::int64_t>(size) != b.wordsBytes) return;
  auto digest = fileSha(staged);
  if (!digest || digest->sha != b.wordsSha) return;
  // On failure the book shows its words as changed.
  (void)platform::renameSynced(staged, lib.wordsPath(b));
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

Result<std::shared_ptr<Library>> openLibrary(const fs::path& root) {
  if (auto st = createDirs(root); !st) return fail(st.error());
  auto lib = std::make_shared<Library>(root);
  for (const std::string& name : platform::listFolder(root).value_or(std::vector<std::string>{})) {
    const fs::path entry = root / pathFromUtf8(name);
    if (endsWith(name, kRemovedSuffix)) {
      (void)platform::removeAll(entry);  // best effort: tried again at the next start
      (void)platform::syncFolder(root);
      continue;
    }
    auto book = loadRecord(entry, name);
    if (!book) {
      if (unrecorded(entry, name)) lib->unrecorded_.push_back(name);
      continue;
    }
    if (book->synced()) finishWordsMove(*lib, *book);
    const WordsCheck words = book->synced() ? WordsCheck::kCheck : WordsCheck::kSkip;
    if (auto whole = checkBookFiles(*lib, *book, words); !whole) {
      // Not offered, not resumed: the page shows what is missing, with Try again and Remove.
      // The record on disk stays as it is.
      book->wordsSha.clear();
      book->wordsBytes = 0;
      book->syncedAt = Time{};
      book->matchRate.reset();
      book->error = whole.error().text();
    } else if (book->synced()) {
      (void)platform::removeAll(lib->workDir(name));  // left by a re-sync that was killed
    }
    MutexLock lock(lib->mu_);
    if (!lib->books_.contains(name)) lib->putLocked(std::move(*book));
  }
  return lib;
}

}  // namespace tv
