// App: the one application record, made by start-up and shared by every request handler and
// task. It holds the folders and the long-lived parts (library, share server, phone set, work
// queue), which are set once before any other thread starts and never change, and the
// application lock with what it guards: the engine paths, the engine download job, the job
// board and the cancel table.
//
// Lock rules: mu_ is held only for short steps (reading or replacing a board record, copying
// the engine paths, registering, firing or dropping a cancel function, copying what the state
// document shows). It is taken before the library lock and never after it, never while a tool
// runs, a file downloads, the queue is waited on or a job pauses.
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

#include "app/counted_mutex.h"
#include "app/job_status.h"
#include "app/state_cache.h"
#include "app/work_queue.h"
#include "base/mutex.h"
#include "base/time.h"
#include "engine/engine.h"
#include "installer/installer.h"
#include "http/message.h"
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
  ~App() = default;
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
  const std::filesystem::path& engineDir() const { return engineDir_; }
  std::filesystem::path incomingDir() const { return dataDir_ / "incoming"; }
  Library& lib() const { return *lib_; }
  Sharer& sharer() const { return *sharer_; }
  Phones& phones() const { return *phones_; }
  WorkQueue& queue() { return queue_; }

  // Stores a new record under key, replacing any record there.
  void setJob(const std::string& key, std::string state, std::string message, std::string title, double progress)
      EXCLUDES(mu_);
  void removeJob(const std::string& key) EXCLUDES(mu_);
  std::optional<JobStatus> job(const std::string& key) const EXCLUDES(mu_);
  // Queues the sync of pairId unless a job other than "failed" already exists for it; waits
  // (without the lock) while the queue is full.
  void enqueueSync(const std::string& pairId) EXCLUDES(mu_);

  // A copy of the current engine paths, and their replacement after an install.
  Engine engine() const EXCLUDES(mu_);
  void setEngine(Engine e) EXCLUDES(mu_);
  std::optional<JobStatus> engineJob() const EXCLUDES(mu_);

  // The sync job of one pair; run by the queue item that enqueueSync puts on the queue. Its
  // outcome is the book's record (word list fields, or the error) and the board.
  void sync(const std::string& pairId) EXCLUDES(mu_);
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
  void recoverPair(const std::string& pairId) EXCLUDES(mu_);
  // Clears the book's error and queues its sync again; nothing for an unknown id.
  void retry(const std::string& pairId) EXCLUDES(mu_);
  // Stops the book's running sync, takes its record off the board and removes it from the
  // library (folder included). When the folder cannot be taken away, the book stays listed
  // with an error that says so.
  void removeBook(const std::string& pairId) EXCLUDES(mu_);
  // Stops the book's sync, running or waiting, without removing the book: the tools are
  // killed, the work folder with its finished chunks stays, and the record keeps the error
  // "Stopped." until a retry, which resumes from those chunks. Nothing for an unknown id.
  void stopSync(const std::string& pairId) EXCLUDES(mu_);

  // The phone a share code was sent to ("" for the address typed on the phone), and the
  // delivery notice of a phone under such a code: the book's latest delivery, shown in the
  // state document until the process ends. A notice for a pair the library does not hold is
  // ignored, so a phone cannot make the table grow.
  void rememberOffer(const std::string& code, const std::string& phone) EXCLUDES(mu_);
  void delivered(const std::string& code, const std::string& pairId) EXCLUDES(mu_);

  // The progress report of a running sync (stop is the job's cancellation): the board record
  // "transcribing" with the time left; nothing once the job is cancelled, checked under mu_,
  // which the removal holds while it fires the cancellation and clears the board.
  void reportSync(const std::string& pairId, std::chrono::steady_clock::time_point start,
                  const std::stop_token& stop, double f) EXCLUDES(mu_);

  // The state document that the page polls: engine, books with their jobs, phones, intake
  // jobs, the computer's name and the address phones reach it at.
  std::string stateDocument() const EXCLUDES(mu_);
  // The same document with its line feed, as "GET /api/state" answers it, and its entity tag.
  // It is built only when something it shows has changed since the last build (the board, the
  // engine, the library, the phone list, the address, the engine's files); otherwise every
  // caller shares the last one.
  StateCache::Answer stateAnswer() const EXCLUDES(mu_);
  // "POST /api/send": offers the ticked books and tells the phone, or returns the address. The
  // phone is picked by its name, and by its "address" too when two devices claim the name.
  void handleSend(http::Request& req, http::Response& res);

  // "POST /api/engine": starts the engine installation (startEngineInstall); always 202 with
  // an empty body, the request itself unread.
  void handleInstallEngine(http::Request& req, http::Response& res) EXCLUDES(mu_, installerMu_);
  // Starts the installation task on a thread of its own unless one is running (the engine job
  // is "downloading"): the job becomes "downloading" at once, follows the task's progress, and
  // ends "failed" with the error's text (also when the downloads are complete but the engine is
  // not ready, with a text naming what is missing), or cleared after a success, which also
  // re-locates the engine and queues the sync of every book that is neither synced nor failed.
  // Never waits for an earlier task.
  void startEngineInstall() EXCLUDES(mu_, installerMu_);

  // "POST /api/upload?batch=ID&name=NAME": stores one file of an upload batch.
  void handleUpload(http::Request& req, http::Response& res) EXCLUDES(mu_);
  // "POST /api/books" {"batch": ID}: checks the batch and queues its preparation.
  void handleAddBook(http::Request& req, http::Response& res) EXCLUDES(mu_);
  // "DELETE /api/upload?batch=ID": the user gave up on a batch. Its preparation is stopped
  // (FFmpeg killed) or, still queued, never runs; its board record and folder go, and a file
  // of it still arriving is deleted once stored. 204 whatever the batch's state.
  void handleCancelUpload(http::Request& req, http::Response& res) EXCLUDES(mu_);
  // The queued preparation of a batch: joins the audio, measures it, files the pair and
  // queues its sync; a failure stays on the board for a pause. The batch folder is deleted.
  void prepare(const std::string& batch, const std::filesystem::path& folder, const std::filesystem::path& ebook,
               std::vector<std::filesystem::path> audio) EXCLUDES(mu_);

 private:
  const std::filesystem::path dataDir_;
  const std::filesystem::path engineDir_;
  const std::shared_ptr<Library> lib_;
  const std::shared_ptr<Sharer> sharer_;
  const std::shared_ptr<Phones> phones_;
  const Timing timing_;
  const std::vector<EngineDownload> engineDownloads_;

  // The installation task started by startEngineInstall. stop is requested only when the App
  // is destroyed (the program never does; tests do), which ends a download under way.
  void installEngine(std::stop_token stop) EXCLUDES(mu_);

  // The point after which a sync job (run job of pairId) can no longer be stopped: false when
  // it was stopped already; otherwise its cancel entry goes, so that a Stop or a removal that
  // comes later finds nothing running.
  bool commitSync(const std::string& pairId, std::uint64_t job, const std::stop_token& stop) EXCLUDES(mu_);
  // The end of a sync job on the board: its record is removed unless the job was cancelled.
  void settleSyncJob(const std::string& pairId, const std::stop_token& stop) EXCLUDES(mu_);

  void queueMatchRate(std::shared_ptr<const std::vector<std::string>> pairIds, std::size_t next);

  // The outcome of a sync that ended in an exception: its board record goes and the book
  // keeps the fault as its error, as a failed sync does.
  void syncFault(const std::string& pairId, const std::string& what) EXCLUDES(mu_);

  // What the state document shows now, read before the state itself (see StateCache).
  StateCache::Sources stateSources() const EXCLUDES(mu_);
  // Writes the state document (without its line feed) for sources.
  std::string buildStateDocument(const StateCache::Sources& sources) const EXCLUDES(mu_);
  struct CancelEntry {
    std::uint64_t job = 0;  // which run registered it, so a run drops only its own entry
    std::function<void()> cancel;
  };

  // The latest delivery of a book: which phone ("" for a typed address) and when (UTC).
  struct Delivery {
    std::string phone;
    Time at;
  };

  // True once the batch has been cancelled; its files are then unwanted.
  bool batchCancelled(const std::string& batch) const REQUIRES(mu_) { return cancelledBatches_.contains(batch); }
  std::vector<std::size_t> placesInLine(const std::vector<Book>& books,
                                        const std::vector<std::optional<JobStatus>>& statuses) const
      REQUIRES(mu_);
  // Ends a preparation: the board record goes, and for a success (outcome "added" or
  // "exists", nullptr otherwise) the outcome is kept for the page.
  void finishBatch(const std::string& batch, const char* outcome) EXCLUDES(mu_);

  // The application lock: guards engine_, engineJob_, jobs_, cancel_, nextJob_, queued_,
  // nextQueued_, stopped_, batchStops_, cancelledBatches_, outcomes_, offeredTo_ and
  // deliveries_. Its count of holds tells the state document that what it shows of them may
  // have changed.
  mutable CountedMutex mu_;
  Engine engine_ GUARDED_BY(mu_);
  std::optional<JobStatus> engineJob_ GUARDED_BY(mu_);
  std::unordered_map<std::string, JobStatus> jobs_ GUARDED_BY(mu_);
  std::unordered_map<std::string, CancelEntry> cancel_ GUARDED_BY(mu_);
  std::uint64_t nextJob_ GUARDED_BY(mu_) = 0;
  // When each waiting sync was queued, for its place in line; dropped when its run starts.
  std::unordered_map<std::string, std::uint64_t> queued_ GUARDED_BY(mu_);
  std::uint64_t nextQueued_ GUARDED_BY(mu_) = 0;
  // Books whose sync was stopped while it waited: their queued run ends at once.
  std::unordered_set<std::string> stopped_ GUARDED_BY(mu_);
  // The stop source of each accepted batch until its preparation ends.
  std::unordered_map<std::string, std::stop_source> batchStops_ GUARDED_BY(mu_);
  // Every batch cancelled since start-up (a few bytes each), so that a file still arriving for
  // one is not left behind.
  std::unordered_set<std::string> cancelledBatches_ GUARDED_BY(mu_);
  // How the latest successful preparations ended ("added" or "exists"), the last kOutcomes.
  static constexpr std::size_t kOutcomes = 32;
  std::map<std::string, std::string> outcomes_ GUARDED_BY(mu_);
  std::deque<std::string> outcomeOrder_ GUARDED_BY(mu_);  // outcomes_'s keys, oldest first
  std::unordered_map<std::string, std::string> offeredTo_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Delivery> deliveries_ GUARDED_BY(mu_);

  // The last state document; takes no lock of ours while it builds (it has its own).
  mutable StateCache stateCache_;

  // The address phones reach the computer at, as the state document shows it, looked up again
  // at most once a second: the lookup asks the system for a route and perhaps its interfaces,
  // which costs several times the rest of a poll that finds nothing changed. addressMu_ guards
  // address_ and addressAt_ and is never held with another lock.
  mutable Mutex addressMu_;
  mutable std::string address_ GUARDED_BY(addressMu_);
  mutable std::optional<std::chrono::steady_clock::time_point> addressAt_ GUARDED_BY(addressMu_);
  std::string shareAddress() const EXCLUDES(addressMu_);

  // After the fields above, so that it is destroyed before them: its worker runs items that
  // use everything above.
  WorkQueue queue_;

  // The resume task started by start(). After the queue, so that it is joined while the worker
  // still takes the items it may be waiting to queue; a stop ends it before the next book.
  std::jthread resume_;
  void resumeBooks(std::stop_token stop);

  // The current (or last) installation task; a new task takes over the one before it and joins
  // it at its own end. installerMu_ guards installer_ and is never held together with mu_.
  // Declared last, so that it is destroyed first (stop requested, then joined, and with it the
  // tasks before it): the task uses the queue and everything above.
  Mutex installerMu_;
  std::jthread installer_ GUARDED_BY(installerMu_);
};

}  // namespace tv
