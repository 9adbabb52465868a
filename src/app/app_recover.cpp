// Pair folders that the library found without a record at open: an addition that died after
// its files moved in. Rebuilt as the addition would have filed them, or removed.
#include "app/app.h"
#include "library/add.h"
#include "log/log.h"
#include "transcribe/tool.h"

namespace tv {

void App::recoverPair(const std::string& pairId) {
  if (lib_->get(pairId)) return;  // filed again meanwhile by an addition of the same files
  auto rebuilt = rebuildRecord(*lib_, pairId);
  if (rebuilt) {
    const Engine eng = engine();
    // Measured as the addition measures; without the audio tool the folder waits for the next
    // start, as the book would have waited for its sync.
    if (!eng.ready()) {
      logEvent("library", "the pair folder " + pairId + " has no record; it is rebuilt once the speech engine is there");
      return;
    }
    if (auto length = duration(eng, std::stop_token{}, lib_->audioPath(*rebuilt)); !length) {
      rebuilt = fail(length.error());
    } else {
      rebuilt->durationSec = *length;
      if (auto saved = lib_->save(*rebuilt); !saved) {
        // The folder stays as it was: a disk that refused the record may take it next time.
        logEvent("library", "the record of \"" + rebuilt->title + "\" could not be rebuilt: " + saved.error().text());
        return;
      }
      logEvent("library", "rebuilt the record of \"" + rebuilt->title + "\" (" + pairId + "), whose addition was cut short");
      enqueueSync(pairId);
      return;
    }
  }
  const Status removed = lib_->remove(pairId);
  logEvent("library", "removed the pair folder " + pairId + " left without a record (" + rebuilt.error().text() + ")" +
                          (removed ? "" : ", but it stays: " + removed.error().text()));
}

}  // namespace tv
