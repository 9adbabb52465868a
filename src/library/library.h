// Library: the on-disk store of book pairs. Each pair lives in the folder ROOT/PAIRID with its
// meta.json record, the ebook, the audio file and, once synced, words.json. In memory the
// library keeps every loaded record in a map keyed by pair id.
//
// Threads: every member may be called from any thread. mu_ guards books_; List, Get, Save,
// Update and Amend hold it for their whole work (saves across the file write and rename, so they
// are serialised and a record is in the map only once it is on disk); Remove holds it only to
// drop the entry.
// Dir, BookPath, AudioPath and WordsPath read only root_, which never changes, and take no
// lock. No other lock is taken while mu_ is held; callers that also need the application lock
// take it first. generation() reads an atomic counter and takes no lock either.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "library/book.h"

namespace tv {

class Library {
 public:
  explicit Library(std::filesystem::path root) : root_(std::move(root)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path Dir(std::string_view pairId) const;
  std::filesystem::path BookPath(const Book& b) const;
  std::filesystem::path AudioPath(const Book& b) const;
  std::filesystem::path WordsPath(const Book& b) const;

  // Copies of every record, sorted by lower-cased title, byte by byte. Books whose lower-cased
  // titles are equal come in no particular order.
  std::vector<Book> List() const;
  // A copy of the record, or nullopt.
  std::optional<Book> Get(std::string_view pairId) const;
  // Writes meta.json (via meta.json.tmp, flushed, renamed over the old one), then puts a copy
  // into the map. A failure leaves the old file and the map as they were.
  Status Save(const Book& b);
  // Save, but only while the library still holds a record under b's pair id: false (nothing
  // written) once the book has been removed, so a job that finishes late cannot bring a
  // removed book back.
  Result<bool> Update(const Book& b);
  // Changes the stored record in place: change is called under the lock with the current
  // record and returns whether it changed it; the changed record is then saved as by Save.
  // False (nothing written) when the library holds no such record or change declined, so a
  // task working from an older copy can add a field without undoing what others saved since.
  // change must be quick and call nothing that locks.
  Result<bool> Amend(std::string_view pairId, const std::function<bool(Book&)>& change);
  // Drops the record, then deletes the pair folder, but only when pairId has the form of a pair
  // id: any other text ("..", "", "../x") touches nothing on disk. A missing folder is success.
  Status Remove(std::string_view pairId);

  // A counter that grows with every change of the records in the map (a save, a removal that
  // dropped one). It is bumped after the change, under mu_: a reader that takes it before List
  // or Get sees at least the records of that count.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  friend Result<std::shared_ptr<Library>> OpenLibrary(const std::filesystem::path& root);
  // Requires mu_ held.
  Status saveLocked(const Book& b);

  const std::filesystem::path root_;
  mutable std::mutex mu_;  // guards books_
  std::unordered_map<std::string, Book> books_;
  std::atomic<std::uint64_t> generation_{0};
};

// Creates root (with missing parents) and loads every pair folder whose meta.json is a valid
// record naming that folder (a pair id) and its files as Add does (isStoredName with "book"
// and "audio"); everything else in root is skipped and left untouched. Fails only when root
// cannot be created.
Result<std::shared_ptr<Library>> OpenLibrary(const std::filesystem::path& root);

}  // namespace tv
