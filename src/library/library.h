// Library: the on-disk store of book pairs. Each pair lives in the folder ROOT/PAIRID with its
// meta.json record, the ebook, the audio file and, once synced, words.json. In memory the
// library keeps every loaded record in a map keyed by pair id.
//
// Threads: every member may be called from any thread (setNotes only before that). mu_ guards
// books_, order_, listing_ and unsaved_; list, entries, get, save, update, updateOrKeep and
// amend hold it for their whole work but the telling of notes (a save across the file write
// and rename, so saves are serialised and a record is in the map only once it is on disk, the
// exception being what updateOrKeep keeps when the disk refuses it); remove holds it only to
// drop the entry (and to put it back when the folder cannot be taken away). pairDir, bookPath,
// audioPath, wordsPath, workDir and stagedWordsPath read only root_, which never changes, and
// take no lock. No other lock is taken while mu_ is held; callers that also need the
// application lock take it first. generation() reads an atomic counter and takes no lock
// either.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "library/book.h"

namespace tv {

// What a pair folder is renamed to while it is being deleted.
inline constexpr std::string_view kRemovedSuffix = ".removed";

class Library {
 public:
  explicit Library(std::filesystem::path root) : root_(std::move(root)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path pairDir(std::string_view pairId) const;
  std::filesystem::path bookPath(const Book& b) const;
  std::filesystem::path audioPath(const Book& b) const;
  std::filesystem::path wordsPath(const Book& b) const;
  // The read-aloud EPUB made from the book (readaloud.epub in its folder).
  std::filesystem::path readAloudPath(std::string_view pairId) const;
  // The scratch folder of a transcription in progress.
  std::filesystem::path workDir(std::string_view pairId) const;
  // Where a sync writes the new word list before updateWords puts it in place (in workDir).
  std::filesystem::path stagedWordsPath(std::string_view pairId) const;

  // Copies of every record, sorted by lower-cased title, byte by byte; books whose lower-cased
  // titles are equal by pair id, so their order does not change from one listing to the next.
  std::vector<Book> list() const EXCLUDES(mu_);
  // One record as entries lists it: shared, never changed once listed (a change of the record
  // puts a new one in its place), with the generation() that the change which made it brought.
  // A record whose generation has not moved is the same record.
  using Record = std::shared_ptr<const Book>;
  struct Entry {
    Record book;
    std::uint64_t generation = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
  };
  // Every record in list's order, shared rather than copied. The order is kept as records
  // change, so neither this nor list sorts.
  std::vector<Entry> entries() const EXCLUDES(mu_);
  // A copy of the record, or nullopt.
  std::optional<Book> get(std::string_view pairId) const EXCLUDES(mu_);
  // Writes meta.json (via meta.json.tmp, flushed, renamed over the old one with the rename
  // flushed too; the first record of a folder also flushes the library's folder), then puts a
  // copy into the map. A failure leaves the old file and the map as they were.
  Status save(const Book& b) EXCLUDES(mu_);
  // save, but only while the library still holds a record under b's pair id: false (nothing
  // written) once the book has been removed, so a job that finishes late cannot bring a
  // removed book back.
  Result<bool> update(const Book& b) EXCLUDES(mu_);
  // update for a state the user must see (a failed sync) even when the disk refuses it (full,
  // read-only): the record is then kept in memory only, while the book is still in the
  // library, and the save's error comes back. Memory then holds a record that is not on disk,
  // which is what the page must show; the next start reads the disk's record again. Each such
  // record is told to the notes (see setNotes) and written again after the next save that the
  // disk takes, until it is on disk, replaced or removed.
  Status updateOrKeep(const Book& b) EXCLUDES(mu_);
  // Changes the stored record in place: change is called under the lock with the current
  // record and returns whether it changed it; the changed record is then saved as by save.
  // False (nothing written) when the library holds no such record or change declined, so a
  // task working from an older copy can add a field without undoing what others saved since.
  // change must be quick and call nothing that locks.
  Result<bool> amend(std::string_view pairId, const std::function<bool(Book&)>& change) EXCLUDES(mu_);
  // Puts a new word list in place together with its record: staged is the complete list,
  // written beside the pair's files (in its work folder), and b the record that holds its
  // digest and size. b is saved as by save and only then is staged renamed over words.json,
  // both under the lock, so that no reader finds one list's record beside the other list. False
  // (nothing written) once the book has left the library. A failed save leaves the old record
  // and the old list; a failed rename puts the old record back into the map and returns the
  // rename's error, while the disk holds the new record beside the staged list, a move that
  // openLibrary finishes unless the caller saves the old record again. A read-aloud EPUB made
  // from the old list goes with it: the record saved has no readAloudBytes, and the file is
  // deleted once the new list is in place.
  Result<bool> updateWords(const Book& b, const std::filesystem::path& staged) EXCLUDES(mu_);
  // Drops the record, then takes the pair folder out of the library in one step (a rename to
  // "PAIRID.removed", a name that is never loaded, flushed to the disk) and deletes it, so that
  // a crash or a power cut leaves the book either whole or gone; openLibrary deletes such
  // leftovers. Only when pairId has the form of a pair id: any other text ("..", "", "../x")
  // touches nothing on disk. A missing
  // folder is success. When the rename fails the folder is left whole and the record goes back
  // into the map, so the library keeps showing what is on disk.
  Status remove(std::string_view pairId) EXCLUDES(mu_);

  // Where the library says, in words for a person, which records it keeps in memory only
  // because the disk refused them and which of those it saved later. Called outside the lock,
  // on the thread of the save. Set once, before the library is shared between threads.
  void setNotes(std::function<void(const std::string&)> notes);

  // The pair folders openLibrary found holding no record (see there), by pair id. Read-only
  // once the library is open.
  const std::vector<std::string>& unrecorded() const { return unrecorded_; }

  // A counter that grows with every change of the records in the map (a save, a removal that
  // dropped one). It is bumped after the change, under mu_: a reader that takes it before list
  // or get sees at least the records of that count.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  friend Result<std::shared_ptr<Library>> openLibrary(const std::filesystem::path& root);
  // Writes b's meta.json, nothing else.
  Status writeRecordLocked(const Book& b) REQUIRES(mu_);
  // writeRecordLocked, then b into the map; once the disk has taken b, the records kept in
  // memory only are written again, with a line in notes for each that gets through.
  Status saveLocked(const Book& b, std::vector<std::string>& notes) REQUIRES(mu_);
  void tell(const std::vector<std::string>& notes) const;
  // The only changes of books_: a record stored or replaced (a new generation for it and the
  // library, its place in order_ moved with its title), a record taken out (returned).
  void putLocked(Book b) REQUIRES(mu_);
  Record dropLocked(std::string_view pairId) REQUIRES(mu_);

  const std::filesystem::path root_;
  mutable Mutex mu_;  // guards books_, order_, listing_ and unsaved_
  struct Slot {
    Record book;
    std::uint64_t generation = 0;
    std::string order;  // the lower-cased title, book's key in order_
  };
  std::unordered_map<std::string, Slot> books_ GUARDED_BY(mu_);
  // Every slot of books_ by (lower-cased title, pair id), list's order. The slots of an
  // unordered_map stay where they are while other entries come and go; a slot's key here must
  // not change while it is filed (putLocked takes it out first).
  struct ListOrder {
    bool operator()(const Slot* a, const Slot* b) const;
  };
  std::set<const Slot*, ListOrder> order_ GUARDED_BY(mu_);
  // What entries answers, made from order_ at the first call after a change (emptied by each).
  mutable std::vector<Entry> listing_ GUARDED_BY(mu_);
  // The pair ids of records in books_ that the disk refused (updateOrKeep).
  std::unordered_set<std::string> unsaved_ GUARDED_BY(mu_);
  std::function<void(const std::string&)> notes_;  // set before sharing, then only read
  std::atomic<std::uint64_t> generation_{0};
  // Filled by openLibrary before the library is shared, never changed after.
  std::vector<std::string> unrecorded_;
};

// Creates root (with missing parents) and loads every pair folder whose meta.json is a valid
// record naming that folder (a pair id) and its files as add does (isStoredName with "book"
// and "audio"). A folder without meta.json whose meta.json.tmp is such a record (an addition
// killed during its save) gets it renamed into place and is loaded. Leftovers of removals
// ("*.removed") are deleted; everything else in root is skipped and left untouched. Each
// loaded book's files are checked (existence and recorded sizes, no digests): a book that
// fails keeps its record on disk but is loaded not synced, with an error naming what is
// missing; a synced book that passes has the work folder of an interrupted re-sync deleted.
// Before that check, a synced book whose work folder holds a words.json with the recorded size
// and digest gets it moved over its words.json: updateWords was cut short between the record's
// save and the list's rename. A folder named by a pair id that has no record at all (an addition
// that died while its files moved in or its record was written) is listed in unrecorded(), left
// for the caller to rebuild or remove. Fails only when root cannot be created.
Result<std::shared_ptr<Library>> openLibrary(const std::filesystem::path& root);

}  // namespace tv
