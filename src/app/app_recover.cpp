// Pair folders that the library found without a record at open: an addition that died after
// its files moved in. Rebuilt as the addition would have filed them, or removed.
#include "app/books.h"
#include "library/add.h"
#include "log/log.h"
#include "transcribe/tool.h"

namespace tv {

void Books::recoverPair(const std::string& pairId) {
  if (lib_->get(pairId)) return;  // filed again meanwhile by an addition of the same files
  auto found = rebuildRecord(*lib_, pairId);
  if (!found) {
    // Perhaps a pair all the same: left for the next start.
    logEvent("library", "the pair folder " + pairId + " has no record and cannot be read: " + found.error().text());
    return;
  }
  auto removeFolder = [&](const std::string& why) {
    const Status removed = lib_->remove(pairId);
    logEvent("library", "removed the pair folder " + pairId + ", left without a record by an addition cut short: " +
                            why + (removed ? "" : "; it stays: " + removed.error().text()));
  };
  if (!found->book) return removeFolder("it held " + found->contents);
  Book& book = *found->book;
  const Engine eng = installation_.engine();
  // Measured as the addition measures it; without the audio tool the folder waits for the next
  // start, as the book would have waited for its sync.
  if (!eng.ready()) {
    logEvent("library", "the pair folder " + pairId + " has no record; it is rebuilt once the speech engine is there");
    return;
  }
  auto length = duration(eng, std::stop_token{}, lib_->audioPath(book));
  // The addition would have refused such audio before it moved anything in.
  if (!length) return removeFolder(length.error().text());
  book.durationSec = *length;
  if (auto saved = lib_->save(book); !saved) {
    logEvent("library", "the record of \"" + book.title + "\" could not be rebuilt: " + saved.error().text());
    return;
  }
  logEvent("library", "rebuilt the record of \"" + book.title + "\" (" + pairId + "), whose addition was cut short");
  enqueueSync(pairId);
}

}  // namespace tv
