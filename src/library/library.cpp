#include "library/library.h"

#include <algorithm>

#include "base/files.h"
#include "base/hold_point.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/file_writer.h"
#include "platform/folders.h"

namespace fs = std::filesystem;

namespace tv {

fs::path Library::pairDir(std::string_view pairId) const { return root_ / pathFromUtf8(pairId); }
fs::path Library::bookPath(const Book& b) const { return pairDir(b.pairId) / pathFromUtf8(b.bookName); }
fs::path Library::audioPath(const Book& b) const { return pairDir(b.pairId) / pathFromUtf8(b.audioName); }
fs::path Library::wordsPath(const Book& b) const { return pairDir(b.pairId) / "words.json"; }
fs::path Library::workDir(std::string_view pairId) const { return pairDir(pairId) / "work"; }

std::vector<Book> Library::list() const {
  MutexLock lock(mu_);
  std::vector<std::pair<std::string, const Book*>> keyed;
  keyed.reserve(books_.size());
  for (const auto& [id, b] : books_) keyed.emplace_back(toLower(b.title), &b);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->pairId < b.second->pairId;
  });
  std::vector<Book> out;
  out.reserve(keyed.size());
  for (const auto& [key, b] : keyed) out.push_back(*b);
  return out;
}

std::optional<Book> Library::get(std::string_view pairId) const {
  MutexLock lock(mu_);
  if (auto it = books_.find(std::string(pairId)); it != books_.end()) return it->second;
  return std::nullopt;
}

Status Library::save(const Book& b) {
  const Book copy = b;
  MutexLock lock(mu_);
  return saveLocked(copy);
}

Result<bool> Library::update(const Book& b) {
  const Book copy = b;
  MutexLock lock(mu_);
  if (!books_.contains(copy.pairId)) return false;
  if (auto st = saveLocked(copy); !st) return fail(st.error());
  return true;
}

Status Library::updateOrKeep(const Book& b) {
  const Book copy = b;
  MutexLock lock(mu_);
  auto it = books_.find(copy.pairId);
  if (it == books_.end()) return {};
  Status saved = saveLocked(copy);
  if (!saved) {
    it->second = copy;
    generation_.fetch_add(1, std::memory_order_release);
  }
  return saved;
}

Result<bool> Library::amend(std::string_view pairId, const std::function<bool(Book&)>& change) {
  MutexLock lock(mu_);
  const auto it = books_.find(std::string(pairId));
  if (it == books_.end()) return false;
  Book copy = it->second;
  if (!change(copy)) return false;
  if (auto st = saveLocked(copy); !st) return fail(st.error());
  return true;
}

Status Library::saveLocked(const Book& b) {
  const fs::path dir = pairDir(b.pairId);
  if (auto st = createDirs(dir); !st) return st;
  if (auto st = platform::writeFileAtomic(dir / "meta.json", encodeBookFile(b)); !st) return st;
  books_.insert_or_assign(b.pairId, b);
  generation_.fetch_add(1, std::memory_order_release);
  return {};
}

Status Library::remove(std::string_view pairId) {
  std::optional<Book> dropped;
  {
    MutexLock lock(mu_);
    if (auto it = books_.find(std::string(pairId)); it != books_.end()) {
      dropped = std::move(it->second);
      books_.erase(it);
      generation_.fetch_add(1, std::memory_order_release);
    }
  }
  if (!isPairId(pairId)) return {};
  const fs::path dir = pairDir(pairId);
  fs::path gone = dir;
  gone += kRemovedSuffix;
  // The folder stays whole: the library goes on showing it.
  auto keep = [&](Error e) -> Status {
    if (dropped) {
      MutexLock lock(mu_);
      if (books_.try_emplace(dropped->pairId, std::move(*dropped)).second) {
        generation_.fetch_add(1, std::memory_order_release);
      }
    }
    return fail(std::move(e));
  };
  // A leftover of an earlier removal that could not be finished would block the rename.
  if (auto st = platform::removeAll(gone); !st) return keep(st.error());
  std::error_code ec;
  fs::rename(dir, gone, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  // Windows reports a missing folder in words of its own (a path not found), so it is looked at.
  std::error_code probe;
  if (ec && !fs::exists(dir, probe) && !probe) return {};
  if (ec) return keep(Error::system("rename", pathToUtf8(dir), ec));
  holdPoint("remove");
  return platform::removeAll(gone);
}

}  // namespace tv
