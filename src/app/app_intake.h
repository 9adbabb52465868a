// Intake: the road of an upload batch from its acceptance to a filed book: the incoming folder
// the batches arrive in, the batches themselves (their stop, their cancel, their outcomes), and
// the queued preparation that joins the audio, files the pair with library/add and queues its
// sync (Books). The handlers check and store the files; the preparation is queued here.
//
// Threads: the handlers use the batches on their connections' threads; the preparation runs on
// the queue's worker. Intake holds no lock of its own: the batches' lock is taken before the
// job board's, and neither is held while a tool runs, the library lock is taken, the queue is
// waited on or a failed preparation pauses.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/batches.h"
#include "app/books.h"
#include "app/engine_installation.h"
#include "app/job_board.h"
#include "app/work_queue.h"
#include "library/library.h"

namespace tv {

// How long a failed preparation stays on the board (tests shorten them).
struct IntakeTiming {
  std::chrono::milliseconds engineMissingPause{8000};
  std::chrono::milliseconds failedPause{15000};
};

class Intake {
 public:
  struct Parts {
    std::filesystem::path incomingDir;
    std::shared_ptr<Library> lib;
    JobBoard& board;
    const EngineInstallation& installation;
    Books& books;
    WorkQueue& queue;  // may be built after Intake, which must outlive its worker
  };
  Intake(Parts parts, IntakeTiming timing);
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // The folder of the batch folders; emptied at start (no intake survives a restart).
  const std::filesystem::path& incomingDir() const { return incomingDir_; }
  // The upload batches from their acceptance to the end of their preparation.
  Batches& batches() { return batches_; }
  const Batches& batches() const { return batches_; }

  // Queues the preparation of an accepted batch (prepare).
  void queuePreparation(const std::string& batch, const std::filesystem::path& folder,
                        const std::filesystem::path& ebook, std::vector<std::filesystem::path> audio);
  // The queued preparation of a batch: joins the audio, measures it, files the pair and
  // queues its sync; a failure stays on the board for a pause. The batch folder is deleted.
  void prepare(const std::string& batch, const std::filesystem::path& folder, const std::filesystem::path& ebook,
               std::vector<std::filesystem::path> audio);

 private:
  const std::filesystem::path incomingDir_;
  const std::shared_ptr<Library> lib_;
  JobBoard& board_;
  const EngineInstallation& installation_;
  Books& books_;
  WorkQueue& queue_;
  const IntakeTiming timing_;
  Batches batches_{board_, books_.lineTickets()};
};

}  // namespace tv
