// ReadAloudJobs: the read-aloud EPUBs asked for and being made, one job per book, and the
// making itself (readaloud/make_read_aloud.h), run on the queue worker like every job.
//
// A book's job is "waiting" from the ask until the worker takes it, with a ticket in the queue's
// line (queue_line.h) shared with the syncs and preparations, then "preparing" with its
// progress and the time left, and goes when the file is in place (the record's readAloudBytes
// then says so) or when it is cancelled; a failure stays as "failed" with its text until the
// next ask. The file is written as readaloud.epub.tmp and renamed into place, so a crash leaves
// at most a ".tmp", which the next making clears; the page never offers a file that the record
// does not name.
//
// Threads: ask, cancel, stopAll, Removal and view from any thread, run on the worker. mu_
// guards jobs_, removing_ and stopped_; it is never held while the library lock is taken or the
// making runs, and is held with no other lock. Its count of holds tells the state document that the jobs may have changed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/counted_mutex.h"
#include "app/job_status.h"
#include "app/queue_line.h"
#include "engine/engine.h"
#include "library/library.h"
#include "readaloud/make_read_aloud.h"

namespace tv {

// The program's text side: the ebook's sentences marked and timed from the heard words.
Overlayer bookOverlayer();

class ReadAloudJobs {
 public:
  using EngineSource = std::function<Engine()>;
  // A job asked for takes its place in line from tickets, shared with the syncs and preparations.
  ReadAloudJobs(Library& lib, LineTickets& tickets, EngineSource engine, Overlayer overlay);

  enum class Ask { kQueue, kAlready, kNoBook, kNotSynced };
  // kQueue: the book's job is now "waiting" with a ticket in line, and the caller queues
  // run(pairId) at once, so that the ticket's order is the queue's. kAlready: it is
  // waiting or being made already. kNoBook, kNotSynced: nothing recorded.
  Ask ask(const std::string& pairId) EXCLUDES(mu_);
  // Makes the book's read-aloud EPUB; nothing when its job was cancelled meanwhile. Its job
  // leaves the line as the run starts.
  void run(const std::string& pairId) EXCLUDES(mu_);
  // Stops the book's job, waiting or running, and returns once a running one has ended and
  // cleared up after itself; its record goes. Called before the book's folder is removed.
  void cancel(const std::string& pairId) EXCLUDES(mu_);
  // The App's end: stops every job, waiting or running, and returns once a running one has
  // ended and cleared up after itself (no ".tmp" left, nothing recorded as failed: a stopped
  // making leaves the book as it was before the ask). From then on a queued run does nothing.
  void stopAll() EXCLUDES(mu_);
  // A removal of the book: from the object's making until its end, asks for it answer kNoBook,
  // and its job is cancelled as by cancel(), so no making runs in the folder being removed.
  class Removal {
   public:
    Removal(ReadAloudJobs& jobs, std::string pairId);
    ~Removal();
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

   private:
    ReadAloudJobs& jobs_;
    const std::string pairId_;
  };

  // The job of each pair id asked for, nullopt where there is none; with tickets, read in the
  // same step, the line ticket of each (0 for a job not waiting in line).
  std::vector<std::optional<JobStatus>> view(const std::vector<std::string>& pairIds,
                                             std::vector<std::uint64_t>* tickets = nullptr) const EXCLUDES(mu_);
  // Holds so far that may have changed the jobs; a view counts none.
  std::uint64_t changes() const EXCLUDES(mu_);

  // The files of the making besides readaloud.epub: its ".tmp" (and libzip's unfinished
  // "readaloud.epub.tmp.XXXXXX") and the converted audio.
  static bool isScratchName(std::string_view name);

 private:
  struct Job {
    JobStatus status;
    std::stop_source stop;
    bool running = false;
    std::uint64_t ticket = 0;  // while it waits in line; 0 once its run starts
  };
  void report(const std::string& pairId, const std::stop_token& stop, JobStatus s) EXCLUDES(mu_);
  Status make(const Book& book, const std::stop_token& stop);
  // The end of a run: the job goes when made or cancelled, or stays as failed with made's
  // text; a cancel waiting for it wakes.
  void end(const std::string& pairId, const std::stop_token& stop, const Status& made) noexcept EXCLUDES(mu_);

  Library& lib_;
  LineTickets& tickets_;
  const EngineSource engine_;
  const Overlayer overlay_;
  mutable CountedMutex mu_;
  std::condition_variable_any ended_;  // a running job ended
  std::unordered_map<std::string, Job> jobs_ GUARDED_BY(mu_);
  std::unordered_map<std::string, int> removing_ GUARDED_BY(mu_);  // pair id -> removals under way
  bool stopped_ GUARDED_BY(mu_) = false;                           // stopAll was called
};

}  // namespace tv
