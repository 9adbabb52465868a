/*
 * Lends open readers out of a list and takes them back, so a reader in use is in no one else's
 * reach. take moves a match out of kept_ or opens the path anew, and give appends the reader at
 * the end, which keeps the oldest at the front for eviction. Readers to be closed are first moved
 * into local vectors that outlive the lock.
 */
#include "http/open_files.h"

#include <algorithm>
#include <utility>

namespace tv::http {

OpenFiles::OpenFiles(std::size_t capacity) : capacity_(platform::openFileHoldsFolder() ? 0 : capacity) {}

Result<std::unique_ptr<platform::FileReader>> OpenFiles::take(const std::filesystem::path& path,
                                                              std::string_view identity, std::uint64_t epoch) {
  std::vector<Entry> stale;  // closed after the lock is released
  {
    MutexLock lock(mu_);
    if (epoch != epoch_) {
      // A moved-from vector has no promised content, so clear makes it empty for certain before
      // the search below.
      stale = std::move(kept_);
      kept_.clear();
      epoch_ = epoch;
    }
    // The newest first: the one most likely still in the system's caches.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->identity == identity && it->path == path.native()) {
        auto file = std::move(it->file);
        // A reverse iterator's base() is one element past the one it names, so stepping on once
        // first gives the forward iterator of the match itself.
        kept_.erase(std::next(it).base());
        return file;
      }
    }
  }
  return platform::FileReader::open(path);
}

void OpenFiles::give(const std::filesystem::path& path, std::string_view identity, std::uint64_t epoch,
                     std::unique_ptr<platform::FileReader> file) {
  if (!file || capacity_ == 0) return;
  std::vector<Entry> closing;
  {
    MutexLock lock(mu_);
    if (epoch != epoch_) return;  // file closes on the way out, outside the lock
    kept_.push_back(Entry{path.native(), std::string(identity), std::move(file)});
    if (kept_.size() > capacity_) {
      // Each give adds one entry and trims at once, so over is 1 here: with a capacity of 32, the
      // 33rd entry pushes out the first.
      const auto over = static_cast<std::ptrdiff_t>(kept_.size() - capacity_);
      closing.insert(closing.end(), std::make_move_iterator(kept_.begin()),
                     std::make_move_iterator(kept_.begin() + over));
      kept_.erase(kept_.begin(), kept_.begin() + over);
    }
  }
}

std::size_t OpenFiles::kept() const {
  MutexLock lock(mu_);
  return kept_.size();
}

}  // namespace tv::http
