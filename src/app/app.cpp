#include "app/app.h"

#include "app/leftover.h"
#include "base/files.h"
#include "base/thread.h"
#include "log/log.h"

namespace tv {

App::App(Parts parts, std::size_t queueCapacity, Timing timing)
    : dataDir_(std::move(parts.dataDir)),
      lib_(std::move(parts.lib)),
      sharer_(std::move(parts.sharer)),
      phones_(std::move(parts.phones)),
      installation_(std::move(parts.engineDir), std::move(parts.engineDownloads), std::move(parts.engine), board_,
                    [this] { books_.queueWaitingBooks(); }),
      intake_(Intake::Parts{dataDir_ / "incoming", lib_, board_, installation_, books_, queue_}, timing),
      queue_(queueCapacity) {
  // A record the disk refused lives in memory only: the log says so, and says when it got
  // through after all, so that what a restart brings back is never a surprise.
  lib_->setNotes([](const std::string& note) { logEvent("sync", note); });
}

Status App::start() {
  removeLeftover(intake_.incomingDir(), "intake");
  if (auto st = queue_.startWorker(); !st) return st;
  auto resume = startThread([this](std::stop_token stop) { resumeBooks(stop); });
  if (!resume) return fail(resume.error());
  resume_ = std::move(*resume);
  return {};
}

void App::resumeBooks(std::stop_token stop) {
  try {
    for (const std::string& pairId : lib_->unrecorded()) {
      if (stop.stop_requested()) return;
      queue_.push([this, pairId] { books_.recoverPair(pairId); });
    }
    for (const Book& b : lib_->list()) {
      if (stop.stop_requested()) return;
      if (!b.wordsSha.empty() || !b.error.empty()) continue;
      // Said in the log: a book whose stop or failure the disk refused starts again by itself.
      logEvent("sync", "the sync of \"" + b.title + "\" is resumed");
      books_.enqueueSync(b.pairId);
    }
    if (!stop.stop_requested()) books_.queueMatchRates();
  } catch (...) {
    logError("resuming the books: " + currentExceptionText());
  }
}

}  // namespace tv
