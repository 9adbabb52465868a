#include "app/sync.h"

#include <cmath>
#include <stop_token>

#include "app/books.h"
#include "app/leftover.h"
#include "base/files.h"
#include "library/book_files.h"
#include "log/log.h"
#include "match/match_rate.h"
#include "platform/digest.h"
#include "platform/folders.h"
#include "platform/local_time.h"
#include "transcribe/transcribe.h"

namespace tv {

std::string humanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < seconds(60)) return "a minute";
  const auto h = duration_cast<hours>(d).count();
  const auto m = duration_cast<minutes>(d).count() % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

std::string timeLeftMessage(std::chrono::nanoseconds elapsed, double f) {
  using namespace std::chrono;
  if (!(f > 0.02)) return "";
  const double leftNs = static_cast<double>(elapsed.count()) * (1 - f) / f;
  const auto left = static_cast<std::int64_t>(leftNs);  // truncated towards zero
  constexpr std::int64_t kMinute = 60'000'000'000;
  // Near the end the estimate is seconds: "about a minute" would overstate it.
  if (left < kMinute) return "Less than a minute left";
  // Round to the nearest minute, halves away from zero.
  std::int64_t q = left / kMinute;
  const std::int64_t r = left % kMinute;
  if (r >= kMinute / 2) ++q;
  if (r <= -kMinute / 2) --q;
  return "About " + humanDuration(nanoseconds(q * kMinute)) + " left";
}

void Books::reportSync(const std::string& pairId, std::chrono::steady_clock::time_point start,
                       const std::stop_token& stop, double f, double durationSec) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::string message = timeLeftMessage(elapsed, f);
  // Measured once the time left is told, from as much of the audio as has been heard.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double speed = !message.empty() && seconds > 0 ? f * durationSec / seconds : 0;
  syncs_.report(pairId, stop, JobStatus{JobState::kTranscribing, f, std::move(message), ""}, speed);
}

void Books::sync(const std::string& pairId) {
  auto found = lib_->get(pairId);
  if (!found) {
    // Removed while it waited, perhaps before it was queued (during the addition's first
    // save): no one else takes its record off the board.
    syncs_.forget(pairId);
    return;
  }
  const Book book = std::move(*found);

  // Stopped while it waited: the stop has stored its error, and the run ends here.
  const std::optional<SyncControl::Run> run = syncs_.begin(pairId);
  if (!run) return;
  struct EndRun {
    SyncControl& syncs;
    const std::string& pairId;
    const SyncControl::Run& run;
    ~EndRun() { syncs.end(pairId, run); }
  } endRun{syncs_, pairId, *run};

  const Engine engine = installation_.engine();
  const std::stop_token& stop = run->stop;
  if (!engine.ready()) {
    // Left as it is, without an error: it is queued again after an install or at the next start.
    syncs_.settle(pairId, *run);
    return;
  }

  const auto start = std::chrono::steady_clock::now();
  // The new list waits in the work folder until its record is saved (Library::updateWords).
  const auto wordsPath = lib_->stagedWordsPath(pairId);
  const auto workDir = lib_->workDir(pairId);
  // A book whose ebook or audio has gone would otherwise end up synced with a file missing.
  Status result = checkBookFiles(*lib_, book, WordsCheck::kSkip);
  double heardSec = book.durationSec;
  if (result) {
    auto heard = transcribe(
        engine, stop, [&](double f) { reportSync(pairId, start, stop, f, book.durationSec); }, book.durationSec,
        lib_->audioPath(book), workDir, wordsPath);
    if (heard) heardSec = *heard;
    else result = fail(heard.error());
    // A cut chunk left half written (a full disk) would keep the disk full until a retry.
    if (!result) removePartialChunk(workDir);
  }
  if (!result && (result.error().isCancelled() || stop.stop_requested())) return;

  if (result) {
    if (auto digest = fileSha(wordsPath); !digest) {
      result = fail(digest.error());
    } else {
      Book synced = book;
      synced.wordsSha = digest->sha;
      synced.wordsBytes = digest->bytes;
      synced.syncedAt = platform::localTimeNow();
      // FFmpeg's estimate can be far off (VBR MP3 without a Xing header); the cuts found the end.
      if (std::abs(heardSec - book.durationSec) > kLengthSlackSeconds) synced.durationSec = heardSec;
      synced.matchRate = bookMatchRate(lib_->bookPath(book), wordsPath);
      synced.error.clear();
      // Past this point nothing stops the run: a Stop that comes now finds nothing running and
      // stores no error beside the new list. A removal that lands now is not undone by the
      // save: updateWords stores nothing once the book has left the library.
      if (!syncs_.commit(pairId, *run)) return;
      if (auto saved = lib_->updateWords(synced, wordsPath); !saved) {
        result = fail(saved.error());
      } else {
        // Only now: until the record is on disk, the cached chunks are what a restart resumes
        // from.
        removeLeftover(workDir, "sync");
      }
    }
  }
  syncs_.settle(pairId, *run);
  if (!result && !stop.stop_requested()) {
    // The record as it was, with the error: a save that failed leaves words.json unrecorded,
    // so the book must not look synced. When the disk refuses even this record, the error is
    // kept in memory, so the page shows the failure and Try again instead of waiting.
    Book failed = book;
    failed.error = result.error().text();
    logEvent("sync", "the sync of \"" + book.title + "\" failed: " + failed.error);
    saveOrKeep(failed);
  }
}

void Books::retry(const std::string& pairId) {
  auto book = lib_->get(pairId);
  if (!book) return;
  // A stopped book that still waits in the queue runs there again.
  syncs_.resume(pairId);
  if (book->failed()) {
    book->error.clear();
    saveOrKeep(*book);
  }
  enqueueSync(pairId);
}

void Books::removeBook(const std::string& pairId) {
  syncs_.forget(pairId);
  if (auto removed = lib_->remove(pairId); !removed) {
    // The folder is still whole and the book still listed; its sync has stopped, so without an
    // error it would look as if it waited.
    if (auto book = lib_->get(pairId)) {
      book->error = Error::wrap("couldn't remove the book: %w", removed.error()).text();
      saveOrKeep(*book);
    }
  }
}

void Books::stopSync(const std::string& pairId) {
  // Not syncing, or saving what it has done: too late to stop.
  if (syncs_.stop(pairId) == SyncControl::Stopped::kNothing) return;
  auto book = lib_->get(pairId);
  if (!book) return;
  book->error = "Stopped.";
  saveOrKeep(*book);
}

}  // namespace tv
