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

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/job_status.h"
#include "app/work_queue.h"
#include "library/library.h"

namespace tv {

class Sharer;
class Phones;

class App {
 public:
  struct Parts {
    std::filesystem::path dataDir;
    std::filesystem::path engineDir;
    std::shared_ptr<Library> lib;
    std::shared_ptr<Sharer> sharer;
    std::shared_ptr<Phones> phones;
  };
  explicit App(Parts parts, std::size_t queueCapacity = WorkQueue::kCapacity);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path& dataDir() const { return dataDir_; }
  const std::filesystem::path& engineDir() const { return engineDir_; }
  std::filesystem::path incomingDir() const { return dataDir_ / "incoming"; }
  Library& lib() const { return *lib_; }
  Sharer& sharer() const { return *sharer_; }
  Phones& phones() const { return *phones_; }
  WorkQueue& queue() { return queue_; }

  // Stores a new record under key, replacing any record there.
  void setJob(const std::string& key, std::string state, std::string message, std::string title, double progress);
  void removeJob(const std::string& key);
  std::optional<JobStatus> job(const std::string& key) const;
  // Queues the sync of pairId unless a job other than "failed" already exists for it; waits
  // (without the lock) while the queue is full.
  void enqueueSync(const std::string& pairId);

  // The sync job of one pair; run by the queue item that enqueueSync puts on the queue.
  void sync(const std::string& pairId);

 private:
  const std::filesystem::path dataDir_;
  const std::filesystem::path engineDir_;
  const std::shared_ptr<Library> lib_;
  const std::shared_ptr<Sharer> sharer_;
  const std::shared_ptr<Phones> phones_;
  WorkQueue queue_;

  mutable std::mutex mu_;  // the application lock: guards jobs_ and cancel_
  std::unordered_map<std::string, JobStatus> jobs_;
  std::unordered_map<std::string, std::function<void()>> cancel_;
};

}  // namespace tv
