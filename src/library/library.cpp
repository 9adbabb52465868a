/*
 * Keeps the records in memory and their meta.json files in step. The saving calls go through
 * saveLocked, which writes the file before putLocked replaces the record in books_, refiles it in
 * order_ and clears the cached listing_. Readers get copies or shared records taken under mu_.
 * Notes are collected while the lock is held and told after it is released. remove goes the other
 * way: it drops the record first, then renames and deletes the folder.
 */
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
fs::path Library::readAloudPath(std::string_view pairId) const { return pairDir(pairId) / "readaloud.epub"; }

fs::path Library::stagedWordsPath(std::string_view pairId) const { return workDir(pairId) / "words.json"; }

std::vector<Book> Library::list() const {
  MutexLock lock(mu_);
  std::vector<Book> out;
  out.reserve(order_.size());
  for (const Slot* slot : order_) out.push_back(*slot->book);
  return out;
}

std::vector<Library::Entry> Library::entries() const {
  MutexLock lock(mu_);
  // A change of the records clears listing_, so its size matches that of order_ only when it is
  // current. With no books both are 0 and the empty listing is already right.
  if (listing_.size() != order_.size()) {
    listing_.clear();
    listing_.reserve(order_.size());
    for (const Slot* slot : order_) listing_.push_back(Entry{slot->book, slot->generation});
  }
  return listing_;
}

std::optional<Book> Library::get(std::string_view pairId) const {
  MutexLock lock(mu_);
  if (auto it = books_.find(std::string(pairId)); it != books_.end()) return *it->second.book;
  return std::nullopt;
}

bool Library::ListOrder::operator()(const Slot* a, const Slot* b) const {
  // The pair id breaks ties, since a set would refuse a second book with an equal title. Both
  // slots need a record here, as it is dereferenced.
  return a->order != b->order ? a->order < b->order : a->book->pairId < b->book->pairId;
}

void Library::putLocked(Book b) {
  auto [it, added] = books_.try_emplace(b.pairId);
  Slot& slot = it->second;
  // A slot just added has no record yet and is not in order_; the comparison would dereference its
  // null book.
  if (!added) order_.erase(&slot);  // found by the key it was filed under
  slot.order = toLower(b.title);
  slot.book = std::make_shared<const Book>(std::move(b));
  // fetch_add returns the count before the addition, so with the counter at 7 the slot and the
  // counter both become 8.
  slot.generation = generation_.fetch_add(1, std::memory_order_release) + 1;
  order_.insert(&slot);
  listing_.clear();
}

Library::Record Library::dropLocked(std::string_view pairId) {
  const auto it = books_.find(std::string(pairId));
  if (it == books_.end()) return nullptr;
  order_.erase(&it->second);  // while the slot still has the key it was filed under
  Record dropped = std::move(it->second.book);
  books_.erase(it);
  generation_.fetch_add(1, std::memory_order_release);
  listing_.clear();
  return dropped;
}

Status Library::save(const Book& b) {
  const Book copy = b;
  std::vector<std::string> notes;
  Status saved;
  {
    MutexLock lock(mu_);
    saved = saveLocked(copy, notes);
  }
  tell(notes);
  return saved;
}

Result<bool> Library::update(const Book& b) {
  const Book copy = b;
  std::vector<std::string> notes;
  Result<bool> stored = false;
  {
    MutexLock lock(mu_);
    // Checked under the same lock as the save, so a removal cannot slip in between and have its
    // book written again.
    if (!books_.contains(copy.pairId)) return false;
    Status saved = saveLocked(copy, notes);
    stored = saved ? Result<bool>(true) : fail(saved.error());
  }
  tell(notes);
  return stored;
}

Status Library::updateOrKeep(const Book& b) {
  const Book copy = b;
  std::vector<std::string> notes;
  Status saved;
  {
    MutexLock lock(mu_);
    auto it = books_.find(copy.pairId);
    if (it == books_.end()) return {};
    saved = saveLocked(copy, notes);
    // saveLocked fails only before it touches the map, so the new record still has to be put
    // there.
    if (!saved) {
      putLocked(copy);
      unsaved_.insert(copy.pairId);
      notes.push_back("the record of \"" + copy.title + "\" (" + copy.pairId + ") couldn't be saved: " +
                      saved.error().text() + "; the page shows it, but a restart brings back the older record on disk");
    }
  }
  tell(notes);
  return saved;
}

Result<bool> Library::amend(std::string_view pairId, const std::function<bool(Book&)>& change) {
  std::vector<std::string> notes;
  Result<bool> stored = false;
  {
    MutexLock lock(mu_);
    const auto it = books_.find(std::string(pairId));
    if (it == books_.end()) return false;
    // change edits a copy, so whatever it did before declining is discarded, and records already
    // shared stay as their readers saw them.
    Book copy = *it->second.book;
    if (!change(copy)) return false;
    Status saved = saveLocked(copy, notes);
    stored = saved ? Result<bool>(true) : fail(saved.error());
  }
  tell(notes);
  return stored;
}

Result<bool> Library::updateWords(const Book& b, const fs::path& staged) {
  Book copy = b;
  copy.readAloudBytes = 0;
  std::vector<std::string> notes;
  Result<bool> stored = true;
  {
    MutexLock lock(mu_);
    const auto it = books_.find(copy.pairId);
    if (it == books_.end()) return false;
    Book old = *it->second.book;
    if (auto st = saveLocked(copy, notes); !st) {
      stored = fail(st.error());
    } else {
      holdPoint("place words.json");
      if (auto renamed = platform::renameSynced(staged, wordsPath(copy)); !renamed) {
        // Putting the old record back counts as a change too: from generation 5 the save makes 6
        // and this 7, so a reader that saw 6 notices.
        putLocked(std::move(old));
        stored = fail(renamed.error());
      } else {
        // Its sentences were timed by the old list. Best effort: the record no longer names it.
        (void)platform::removeAll(readAloudPath(copy.pairId));
      }
    }
  }
  tell(notes);
  return stored;
}

void Library::setNotes(std::function<void(const std::string&)> notes) { notes_ = std::move(notes); }

void Library::tell(const std::vector<std::string>& notes) const {
  if (!notes_) return;
  for (const std::string& note : notes) notes_(note);
}

Status Library::writeRecordLocked(const Book& b) {
  const fs::path dir = pairDir(b.pairId);
  if (auto st = createDirs(dir); !st) return st;
  std::error_code ec;
  // Looked up before the write, which creates the file. A failed lookup also counts as first and
  // costs only an extra flush.
  const bool first = !fs::exists(dir / "meta.json", ec);
  if (auto st = platform::writeFileAtomic(dir / "meta.json", encodeBookFile(b)); !st) return st;
  // The first record makes the pair folder a book: its name in the library must survive a
  // power cut as the record does.
  if (first) (void)platform::syncFolder(root_);
  return {};
}

Status Library::saveLocked(const Book& b, std::vector<std::string>& notes) {
  if (auto st = writeRecordLocked(b); !st) return st;
  putLocked(b);
  // b's own id goes first, as its record has just reached the disk: with A and B unsaved, saving B
  // leaves only A to retry below.
  unsaved_.erase(b.pairId);
  // The disk takes records again: those it refused before follow, so that a restart does not
  // bring back what they replaced.
  for (auto it = unsaved_.begin(); it != unsaved_.end();) {
    const auto kept = books_.find(*it);
    if (kept == books_.end()) {
      it = unsaved_.erase(it);
    } else if (writeRecordLocked(*kept->second.book)) {
      notes.push_back("the record of \"" + kept->second.book->title + "\" (" + kept->first + ") was saved after all");
      it = unsaved_.erase(it);
    } else {
      // Stays listed for the next successful save. This save still succeeds, as b itself is on
      // disk.
      ++it;
    }
  }
  return {};
}

Status Library::remove(std::string_view pairId) {
  Record dropped;
  {
    MutexLock lock(mu_);
    dropped = dropLocked(pairId);
    if (dropped) unsaved_.erase(std::string(pairId));
  }
  if (!isPairId(pairId)) return {};
  const fs::path dir = pairDir(pairId);
  fs::path gone = dir;
  gone += kRemovedSuffix;
  // The folder stays whole: the library goes on showing it.
  auto keep = [&](Error e) -> Status {
    if (dropped) {
      MutexLock lock(mu_);
      // The lock was free meanwhile, so a save may have stored a newer record under this id; that
      // one is kept.
      if (!books_.contains(dropped->pairId)) putLocked(*dropped);
    }
    return fail(std::move(e));
  };
  // A leftover of an earlier removal that could not be finished would block the rename.
  if (auto st = platform::removeAll(gone); !st) return keep(st.error());
  if (auto renamed = platform::renameSynced(dir, gone); !renamed) {
    // A folder that is not there is gone already, whatever words the system has for that.
    std::error_code probe;
    // Counts as gone only when the lookup itself succeeded; with an error in probe the folder may
    // still be there, and the record goes back.
    if (!fs::exists(dir, probe) && !probe) return {};
    return keep(renamed.error());
  }
  holdPoint("remove");
  // Past the rename the record stays dropped even if the deletion fails: the error is returned
  // without keep, as the folder has already left its name.
  Status removed = platform::removeAll(gone);
  (void)platform::syncFolder(root_);  // best effort: a leftover is deleted at the next start
  return removed;
}

}  // namespace tv
