// App: the wiring of the application, made by start-up and shared by every request handler and
// task. It holds the folders and the long-lived parts it is given (library, share server,
// phone set), which are set once before any other thread starts and never change, and builds
// the parts of its own: the job board, the sync control, the deliveries, the intake batches,
// the engine installation and the work queue. Its own members are the steps of a book's road
// that use several parts (a sync, a preparation, a repair, a removal), run on the queue or on a
// handler's thread.
//
// Locks: App holds none of its own but addressMu_. Each part guards its own state; the order
// in which they may be taken together is: the intake batches or the sync control or the engine
// installation, then the job board. The deliveries' lock is never held with another. None is
// held while the library lock is taken, a tool runs, a file downloads, the queue is waited on
// or a job pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/batches.h"
#include "app/book_views.h"
#include "app/counted_mutex.h"
#include "app/deliveries.h"
#include "app/engine_installation.h"
#include "app/job_board.h"
#include "app/job_status.h"
#include "app/state_cache.h"
#include "app/sync_control.h"
#include "app/work_queue.h"
#include "base/mutex.h"
#include "base/time.h"
#include "engine/engine.h"
#include "installer/installer.h"
#include "library/library.h"

namespace tv {

class Sharer;
class Phones;

// How long a failed preparation stays on the board (tests shorten them).
struct AppTiming {
  std::chrono::milliseconds engineMissingPause{8000};
  std::chrono::milliseconds failedPause{15000};
};

class App {
 public:
  struct Parts {
    std::filesystem::path dataDir;
    std::filesystem::path engineDir;
    std::shared_ptr<Library> lib;
    std::shared_ptr<Sharer> sharer;
    std::shared_ptr<Phones> phones;
    Engine engine;
    // What the engine installer downloads (tests point it at a local server).
    std::vector<EngineDownload> engineDownloads = engineDownloadTable();
  };
  using Timing = AppTiming;
  explicit App(Parts parts, std::size_t queueCapacity = WorkQueue::kCapacity, Timing timing = {});
  // Ends the App's own tasks in the reverse order of start: the installation task and the
  // resume task first (stop requested, then joined; both may be queueing books, which the
  // worker still takes), then the queue worker after the item it is running.
  ~App() { installation_.stop(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the App's own life, in this order: clears the incoming folder (no intake survives
  // a restart: the page that uploaded a batch has lost it), starts the queue worker, then
  // starts the resume task, which queues the repair of every pair folder found without a
  // record (recoverPair), the sync of every book that is neither synced nor failed and then the
  // match rates of synced books without one. The resume task runs on a thread of its own so
  // that the caller goes on at once even when more books wait than the queue holds. Called once, by start-up, only after the control port is claimed (a second
  // copy must never touch the first copy's work). Fails when the system refuses a thread;
  // what had started by then runs until the App is destroyed.
  Status start();

  const std::filesystem::path& dataDir() const { return dataDir_; }
  std::filesystem::path incomingDir() const { return dataDir_ / "incoming"; }
  Library& lib() const { return *lib_; }
  Sharer& sharer() const { return *sharer_; }
  Phones& phones() const { return *phones_; }
  WorkQueue& queue() { return queue_; }

  // The jobs under way as the page shows them.
  JobBoard& board() { return board_; }
  const JobBoard& board() const { return board_; }
  // Queues the sync of pairId unless a job other than "failed" already exists for it; waits
  // (holding no lock) while the queue is full.
  void enqueueSync(const std::string& pairId);

  // The engine's paths and their installation.
  EngineInstallation& installation() { return installation_; }
  const EngineInstallation& installation() const { return installation_; }

  // The sync job of one pair; run by the queue item that enqueueSync puts on the queue. Its
  // outcome is the book's record (word list fields, or the error) and the board.
  void sync(const std::string& pairId);
  // Queues the match rate of every synced book that has none (books synced before the rate was
  // computed), behind everything queued so far and one book at a time: each item queues the
  // next at the back, so work queued meanwhile goes first.
  void queueMatchRates();
  // Computes and stores the match rate of a synced book that has none; run on the queue.
  void rateBook(const std::string& pairId);
  // The queued repair of a pair folder that the library found without a record: its record
  // is rebuilt from its two files (their digests must give the folder's name, the length is
  // measured by the audio tool) and its sync queued; a folder that is not such a pair is
  // removed. What was done is logged.
  void recoverPair(const std::string& pairId);
  // Clears the book's error and queues its sync again; nothing for an unknown id.
  void retry(const std::string& pairId);
  // Stops the book's running sync, takes its record off the board and removes it from the
  // library (folder included). When the folder cannot be taken away, the book stays listed
  // with an error that says so.
  void removeBook(const std::string& pairId);
  // Stops the book's sync, running or waiting, without removing the book: the tools are
  // killed, the work folder with its finished chunks stays, and the record keeps the error
  // "Stopped." until a retry, which resumes from those chunks. Nothing for an unknown id.
  void stopSync(const std::string& pairId);

  // The phone each share code went to and the latest delivery of each book.
  Deliveries& deliveries() { return deliveries_; }

  // The progress report of a running sync (stop is the job's cancellation): the board record
  // "transcribing" with the time left; nothing once the job is cancelled (SyncControl::report).
  void reportSync(const std::string& pairId, std::chrono::steady_clock::time_point start,
                  const std::stop_token& stop, double f);

  // The state document that the page polls: engine, books with their jobs, phones, intake
  // jobs, the computer's name and the address phones reach it at.
  std::string stateDocument() const;
  // The same document with its line feed, as "GET /api/state" answers it, and its entity tag.
  // It is built only when something it shows has changed since the last build (the board, the
  // engine, the library, the phone list, the address, the engine's files); otherwise every
  // caller shares the last one.
  StateCache::Answer stateAnswer() const;
  // What a page holding the document of the tag since lacks (BookViews::changes; everything
  // for "" or a tag of an earlier run), with the tag of the document it brings the page to.
  StateCache::Answer stateChanges(std::string_view since) const;
  // The upload batches from their acceptance to the end of their preparation.
  Batches& batches() { return batches_; }
  // Queues the preparation of an accepted batch (prepare).
  void queuePreparation(const std::string& batch, const std::filesystem::path& folder,
                        const std::filesystem::path& ebook, std::vector<std::filesystem::path> audio);
  // The queued preparation of a batch: joins the audio, measures it, files the pair and
  // queues its sync; a failure stays on the board for a pause. The batch folder is deleted.
  void prepare(const std::string& batch, const std::filesystem::path& folder, const std::filesystem::path& ebook,
               std::vector<std::filesystem::path> audio);

 private:
  const std::filesystem::path dataDir_;
  const std::shared_ptr<Library> lib_;
  const std::shared_ptr<Sharer> sharer_;
  const std::shared_ptr<Phones> phones_;
  const Timing timing_;

  void queueMatchRate(std::shared_ptr<const std::vector<std::string>> pairIds, std::size_t next);

  // The outcome of a sync that ended in an exception: its board record goes and the book
  // keeps the fault as its error, as a failed sync does.
  void syncFault(const std::string& pairId, const std::string& what);

  // What the state document shows now, read before the state itself (see StateCache).
  StateCache::Sources stateSources() const;
  // Writes the state document (without its line feed) for sources.
  std::string buildStateDocument(const StateCache::Sources& sources, std::uint64_t number) const;

  JobBoard board_;
  SyncControl syncs_{board_};
  Deliveries deliveries_{*lib_};
  Batches batches_{board_};

  // The last state document; takes no lock of ours while it builds (it has its own).
  mutable StateCache stateCache_;
  // The books' views of the last state document, kept for the next build and the change form.
  mutable BookViews bookViews_;

  // The address phones reach the computer at, as the state document shows it, looked up again
  // at most once a second: the lookup asks the system for a route and perhaps its interfaces,
  // which costs several times the rest of a poll that finds nothing changed. addressMu_ guards
  // address_ and addressAt_ and is never held with another lock.
  mutable Mutex addressMu_;
  mutable std::string address_ GUARDED_BY(addressMu_);
  mutable std::optional<std::chrono::steady_clock::time_point> addressAt_ GUARDED_BY(addressMu_);
  std::string shareAddress() const EXCLUDES(addressMu_);

  // Before the queue, whose worker reads the engine paths; its task, which queues books, is
  // stopped and joined first of all by ~App. After a successful installation it queues the
  // sync of every book that is neither synced nor failed.
  EngineInstallation installation_;
  void queueWaitingBooks();

  // After the fields above, so that it is destroyed before them: its worker runs items that
  // use everything above.
  WorkQueue queue_;

  // The resume task started by start(). After the queue, so that it is joined while the worker
  // still takes the items it may be waiting to queue; a stop ends it before the next book.
  std::jthread resume_;
  void resumeBooks(std::stop_token stop);
};

}  // namespace tv
