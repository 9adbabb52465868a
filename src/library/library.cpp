#include "library/library.h"

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace tv {

namespace {
// A record is a few hundred bytes; anything this large is not one and is not read whole.
constexpr std::size_t kMaxRecordBytes = 1 << 20;
}  // namespace

fs::path Library::Dir(std::string_view pairId) const { return root_ / pathFromUtf8(pairId); }
fs::path Library::BookPath(const Book& b) const { return Dir(b.pairId) / pathFromUtf8(b.bookName); }
fs::path Library::AudioPath(const Book& b) const { return Dir(b.pairId) / pathFromUtf8(b.audioName); }
fs::path Library::WordsPath(const Book& b) const { return Dir(b.pairId) / "words.json"; }

std::vector<Book> Library::List() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, const Book*>> keyed;
  keyed.reserve(books_.size());
  for (const auto& [id, b] : books_) keyed.emplace_back(toLower(b.title), &b);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Book> out;
  out.reserve(keyed.size());
  for (const auto& [key, b] : keyed) out.push_back(*b);
  return out;
}

std::optional<Book> Library::Get(std::string_view pairId) const {
  std::lock_guard lock(mu_);
  if (auto it = books_.find(std::string(pairId)); it != books_.end()) return it->second;
  return std::nullopt;
}

Status Library::Save(const Book& b) {
  const Book copy = b;
  std::lock_guard lock(mu_);
  return saveLocked(copy);
}

Result<bool> Library::Update(const Book& b) {
  const Book copy = b;
  std::lock_guard lock(mu_);
  if (!books_.contains(copy.pairId)) return false;
  if (auto st = saveLocked(copy); !st) return fail(st.error());
  return true;
}

Result<bool> Library::Amend(std::string_view pairId, const std::function<bool(Book&)>& change) {
  std::lock_guard lock(mu_);
  const auto it = books_.find(std::string(pairId));
  if (it == books_.end()) return false;
  Book copy = it->second;
  if (!change(copy)) return false;
  if (auto st = saveLocked(copy); !st) return fail(st.error());
  return true;
}

Status Library::saveLocked(const Book& b) {
  const fs::path dir = Dir(b.pairId);
  if (auto st = createDirs(dir); !st) return st;
  if (auto st = writeFileAtomic(dir / "meta.json", encodeBookFile(b)); !st) return st;
  books_.insert_or_assign(b.pairId, b);
  generation_.fetch_add(1, std::memory_order_release);
  return {};
}

Status Library::Remove(std::string_view pairId) {
  {
    std::lock_guard lock(mu_);
    if (books_.erase(std::string(pairId)) > 0) generation_.fetch_add(1, std::memory_order_release);
  }
  if (!isPairId(pairId)) return {};
  return removeAll(Dir(pairId));
}

Result<std::shared_ptr<Library>> OpenLibrary(const fs::path& root) {
  if (auto st = createDirs(root); !st) return fail(st.error());
  auto lib = std::make_shared<Library>(root);
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    auto text = readFile(it->path() / "meta.json", kMaxRecordBytes);
    if (!text) continue;
    auto book = decodeBook(*text);
    // The record's names are joined into served paths: only the forms Add writes count.
    if (!book || !isPairId(name) || book->pairId != name || !isStoredName(book->bookName, "book") ||
        !isStoredName(book->audioName, "audio")) {
      continue;
    }
    lib->books_.emplace(name, std::move(*book));
  }
  return lib;
}

}  // namespace tv
