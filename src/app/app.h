// App: the wiring of the application, made by start-up and shared by every request handler and
// task. It holds the folders and the long-lived parts it is given (library, share server,
// phone set), which are set once before any other thread starts and never change, and builds
// the parts of its own: the job board, the deliveries, the engine installation, the books
// (their syncs, removal, repair and rates), the intake and the work queue, handing each what it
// needs. It starts them (start) and writes the state document from their views.
//
// Locks: App holds none of its own; the address cache has one that is never held with another.
// Each part guards its own state; the order in which they may be taken together is: the intake
// batches or the sync control (Books) or the engine installation, then the job board. The
// deliveries' lock is never held with another. None is held while the library lock is taken, a
// tool runs, a file downloads, the queue is waited on or a job pauses.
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

#include "app/app_intake.h"
#include "app/book_views.h"
#include "app/books.h"
#include "app/deliveries.h"
#include "app/engine_installation.h"
#include "app/job_board.h"
#include "app/job_status.h"
#include "app/read_aloud.h"
#include "app/share_address.h"
#include "app/state_cache.h"
#include "app/work_queue.h"
#include "base/time.h"
#include "engine/engine.h"
#include "installer/installer.h"
#include "library/library.h"

namespace tv {

class Sharer;
class Phones;

using AppTiming = IntakeTiming;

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
  // worker still takes), then the queue worker after the item it is running. Before the
  // worker is joined, a read-aloud EPUB being made is stopped as a removal stops it
  // (ReadAloudJobs::stopAll): the item the worker ends with is not a 10-hour book's archive.
  ~App() {
    installation_.stop();
    readAlouds_.stopAll();
  }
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
  Library& lib() const { return *lib_; }
  Sharer& sharer() const { return *sharer_; }
  Phones& phones() const { return *phones_; }
  WorkQueue& queue() { return queue_; }

  // The jobs under way as the page shows them.
  JobBoard& board() { return board_; }
  const JobBoard& board() const { return board_; }
  // The engine's paths and their installation.
  EngineInstallation& installation() { return installation_; }
  const EngineInstallation& installation() const { return installation_; }
  // The phone each share code went to, the latest delivery of each book (kept on disk) and
  // how far the latest send has come.
  Deliveries& deliveries() { return deliveries_; }
  // The filed books' syncs, removal, repair and rates.
  Books& books() { return books_; }
  // The upload batches and their preparation.
  Intake& intake() { return intake_; }
  // The read-aloud EPUBs asked for and being made (their items run on the queue).
  ReadAloudJobs& readAlouds() { return readAlouds_; }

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

 private:
  const std::filesystem::path dataDir_;
  const std::shared_ptr<Library> lib_;
  const std::shared_ptr<Sharer> sharer_;
  const std::shared_ptr<Phones> phones_;

  // What the state document shows now, read before the state itself (see StateCache).
  StateCache::Sources stateSources() const;
  // Writes the state document and its line feed for sources.
  std::shared_ptr<const SharedText> buildStateDocument(const StateCache::Sources& sources, std::uint64_t number) const;

  JobBoard board_;
  Deliveries deliveries_{*lib_, dataDir_ / "deliveries.json"};

  // The last state document; takes no lock of ours while it builds (it has its own).
  mutable StateCache stateCache_;
  // The books' views of the last state document, kept for the next build and the change form.
  mutable BookViews bookViews_;

  // The address phones reach the computer at, as the state document shows it.
  ShareAddress address_{sharer_};

  // Before the queue, whose worker reads the engine paths; its task, which queues books, is
  // stopped and joined first of all by ~App. After a successful installation it queues the
  // sync of every book that is neither synced nor failed.
  EngineInstallation installation_;
  // Before the queue too: its worker runs their steps.
  Books books_{lib_, board_, installation_, queue_};
  Intake intake_;

  // Its items run on the queue, so it must outlive the worker.
  ReadAloudJobs readAlouds_{*lib_, books_.lineTickets(), [this] { return installation_.engine(); }, bookOverlayer()};

  // After the fields above, so that it is destroyed before them: its worker runs items that
  // use everything above.
  WorkQueue queue_;

  // The resume task started by start(). After the queue, so that it is joined while the worker
  // still takes the items it may be waiting to queue; a stop ends it before the next book.
  std::jthread resume_;
  void resumeBooks(std::stop_token stop);
};

}  // namespace tv
