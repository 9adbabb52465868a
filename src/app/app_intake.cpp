// Book intake on the queue: the preparation of an accepted batch.
#include "app/app_intake.h"

#include "app/leftover.h"
#include "base/paths.h"
#include "base/thread.h"
#include "library/add.h"
#include "log/log.h"
#include "platform/local_time.h"
#include "transcribe/prepare.h"
#include "transcribe/tool.h"

namespace fs = std::filesystem;

namespace tv {

Intake::Intake(Parts parts, IntakeTiming timing)
    : incomingDir_(std::move(parts.incomingDir)),
      lib_(std::move(parts.lib)),
      board_(parts.board),
      installation_(parts.installation),
      books_(parts.books),
      queue_(parts.queue),
      timing_(timing) {}

void Intake::queuePreparation(const std::string& batch, const fs::path& folder, const fs::path& ebook,
                              std::vector<fs::path> audio) {
  queue_.push([this, batch, folder, ebook, audio = std::move(audio)]() mutable {
    prepare(batch, folder, ebook, std::move(audio));
  });
}

void Intake::prepare(const std::string& batch, const fs::path& folder, const fs::path& ebook,
                     std::vector<fs::path> audio) {
  const auto [title, stop] = batches_.start(batch);
  const Engine eng = installation_.engine();
  auto cleanUp = [&](const char* outcome) {
    batches_.finish(batch, outcome);
    removeLeftover(folder, "intake");
  };
  // Cancelled while it waited in the queue.
  if (stop.stop_requested()) return cleanUp(nullptr);
  if (!eng.ready()) {
    board_.setIntake(batch, JobStatus{JobState::kFailed, 0, "Download the speech engine first.", title});
    logEvent("intake", "adding \"" + title + "\" failed: the speech engine is not ready");
    // Less when stop fires first: a cancelled batch need not hold the worker.
    pauseFor(stop, timing_.engineMissingPause);
    return cleanUp(nullptr);
  }
  bool existed = false;
  auto stored = [&]() -> Result<Book> {
    // A fault of a tool run, a file or the library fails this batch like any other error.
    try {
      auto joined = prepareAudio(
          eng, stop,
          [&](double f) {
            board_.setIntake(batch, JobStatus{JobState::kPreparing, f, "Joining the audio parts", title});
          },
          audio, folder);
      if (!joined) return fail(joined.error());
      auto length = duration(eng, stop, *joined);
      if (!length) return fail(length.error());
      // Nothing is filed for a batch the user gave up on.
      if (stop.stop_requested()) return fail(Error::cancelled());
      // The batch's files keep the names the browser gave them (uploadName).
      Filing filing{platform::localTimeNow(), {pathToUtf8(ebook.filename())}};
      for (const fs::path& part : audio) filing.uploadedNames.push_back(pathToUtf8(part.filename()));
      AddResult added = add(*lib_, ebook, *joined, *length, std::move(filing));
      if (!added.ok()) return fail(added.status.error());
      existed = added.existed;
      return added.book;
    } catch (...) {
      return fail("the preparation failed: " + currentExceptionText());
    }
  }();
  if (stop.stop_requested()) return cleanUp(nullptr);
  if (stored) {
    if (stored->wordsSha.empty()) books_.enqueueSync(stored->pairId);
    return cleanUp(existed ? "exists" : "added");
  }
  board_.setIntake(batch, JobStatus{JobState::kFailed, 0, stored.error().text(), title});
  logEvent("intake", "adding \"" + title + "\" failed: " + stored.error().text());
  pauseFor(stop, timing_.failedPause);
  cleanUp(nullptr);
}

}  // namespace tv
