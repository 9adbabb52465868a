#include "app/books.h"

#include "base/thread.h"
#include "log/log.h"

namespace tv {

void Books::queueWaitingBooks() {
  for (const Book& b : lib_->list()) {
    if (b.wordsSha.empty() && b.error.empty()) enqueueSync(b.pairId);
  }
}

void Books::enqueueSync(const std::string& pairId) {
  if (!syncs_.queue(pairId)) return;
  queue_.push([this, pairId] {
    try {
      sync(pairId);
    } catch (...) {
      syncFault(pairId, currentExceptionText());
    }
  });
}

void Books::syncFault(const std::string& pairId, const std::string& what) {
  board_.removeBook(pairId);
  auto book = lib_->get(pairId);
  if (!book) return;
  book->error = "the sync failed: " + what;
  logEvent("sync", "the sync of \"" + book->title + "\" failed: " + book->error);
  // Kept in memory when the disk refuses it, so the page shows the failure, not waiting.
  saveOrKeep(*book);
}

void Books::saveOrKeep(const Book& book) {
  // A refusal is in the log already (the library's notes), and the record in memory is what
  // the page shows: nothing is left to do with it.
  (void)lib_->updateOrKeep(book);
}

}  // namespace tv
