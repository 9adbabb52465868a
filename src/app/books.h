// Books: what happens to the books of the library once they are filed: their syncs (queued, run
// on the queue, stopped, retried), their removal, the repair of a pair folder left without a
// record, and the match rates of books synced before the rate was computed. It owns the sync
// control (each book's sync life) and is given the library, the job board, the engine's paths
// and the work queue by the App that builds it.
//
// Threads: the steps run on the queue's worker (sync, recoverPair, rateBook) or on a handler's
// thread (retry, stopSync, removeBook, enqueueSync). Books holds no lock of its own: the sync
// control's lock is taken before the job board's (a transition and its record change in one
// step), and neither is held while the library lock is taken, a tool runs or the queue is
// waited on.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/engine_installation.h"
#include "app/job_board.h"
#include "app/sync_control.h"
#include "app/work_queue.h"
#include "library/library.h"

namespace tv {

class Books {
 public:
  // The queue may be built after Books (it must be destroyed before it: its worker runs Books'
  // steps); nothing is queued before the App has built both.
  Books(std::shared_ptr<Library> lib, JobBoard& board, const EngineInstallation& installation, WorkQueue& queue)
      : lib_(std::move(lib)), board_(board), installation_(installation), queue_(queue) {}
  Books(const Books&) = delete;
  Books& operator=(const Books&) = delete;

  // Each book's sync life, as the state document shows it.
  const SyncControl& syncs() const { return syncs_; }

  // Queues the sync of pairId unless a job other than "failed" already exists for it; waits
  // (holding no lock) while the queue is full.
  void enqueueSync(const std::string& pairId);
  // Queues the sync of every book that is neither synced nor failed.
  void queueWaitingBooks();
  // The sync job of one pair; run by the queue item that enqueueSync puts on the queue. Its
  // outcome is the book's record (word list fields, or the error) and the board.
  void sync(const std::string& pairId);
  // The progress report of a running sync (stop is the job's cancellation): the board record
  // "transcribing" with the time left; nothing once the job is cancelled (SyncControl::report).
  // With the book's length (durationSec), it also tells the speed of the run once the time
  // left is told (the whole line's time left is worked out from it).
  void reportSync(const std::string& pairId, std::chrono::steady_clock::time_point start, const std::stop_token& stop,
                  double f, double durationSec = 0);
  // The tickets of the queue's line, shared with the intake batches (queue_line.h).
  LineTickets& lineTickets() { return lineTickets_; }
  // Clears the book's error and queues its sync again; nothing for an unknown id.
  void retry(const std::string& pairId);
  // Stops the book's sync, running or waiting, without removing the book: the tools are
  // killed, the work folder with its finished chunks stays, and the record keeps the error
  // "Stopped." until a retry, which resumes from those chunks. Nothing for an unknown id.
  void stopSync(const std::string& pairId);
  // Stops the book's running sync, takes its record off the board and removes it from the
  // library (folder included). When the folder cannot be taken away, the book stays listed
  // with an error that says so.
  void removeBook(const std::string& pairId);

  // The queued repair of a pair folder that the library found without a record: its record
  // is rebuilt from its two files (their digests must give the folder's name, the length is
  // measured by the audio tool) and its sync queued; a folder that is not such a pair is
  // removed. What was done is logged.
  void recoverPair(const std::string& pairId);

  // Queues the match rate of every synced book that has none (books synced before the rate was
  // computed), behind everything queued so far and one book at a time: each item queues the
  // next at the back, so work queued meanwhile goes first.
  void queueMatchRates();
  // Computes and stores the match rate of a synced book that has none; run on the queue.
  void rateBook(const std::string& pairId);

 private:
  const std::shared_ptr<Library> lib_;
  JobBoard& board_;
  const EngineInstallation& installation_;
  WorkQueue& queue_;
  LineTickets lineTickets_;
  SyncControl syncs_{board_, lineTickets_};

  // Stores book's record, or keeps it in memory when the disk refuses it (updateOrKeep); the
  // library tells a refusal to its notes, which the App sends to the log.
  void saveOrKeep(const Book& book);
  // The outcome of a sync that ended in an exception: its board record goes and the book
  // keeps the fault as its error, as a failed sync does.
  void syncFault(const std::string& pairId, const std::string& what);
  void queueMatchRate(std::shared_ptr<const std::vector<std::string>> pairIds, std::size_t next);
};

}  // namespace tv
