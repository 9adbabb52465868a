// EngineInstallation: the engine's current paths and their installation from the control
// page: the engine job on the board, the one installation task, the engine re-located at its
// end, and what follows a success (App queues the waiting books).
//
// Threads: any. mu_ guards engine_; it is taken before the job board's lock (the engine and
// its job change in one step) and with no other lock of ours. taskMu_ guards task_ and is never
// held together with mu_. Neither is held while the installer downloads or the task is joined
// (except the join of a task that could not start). Its count of holds tells the state
// document that the engine may have changed; reading the engine counts none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/counted_mutex.h"
#include "app/job_board.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "installer/installer.h"

namespace tv {

class EngineInstallation {
 public:
  // afterInstall runs on the task's thread after a successful installation.
  EngineInstallation(std::filesystem::path engineDir, std::vector<EngineDownload> downloads, Engine engine,
                     JobBoard& board, std::function<void()> afterInstall);
  // Stops the current task (a download under way ends) and joins it, and with it the tasks
  // before it; also done by the destructor. Its owner calls it before it destroys what the
  // task uses (the queue its afterInstall fills), and keeps the engine paths until the queue's
  // worker, which reads them, has ended.
  void stop() EXCLUDES(taskMu_);
  ~EngineInstallation() = default;
  EngineInstallation(const EngineInstallation&) = delete;
  EngineInstallation& operator=(const EngineInstallation&) = delete;

  const std::filesystem::path& engineDir() const { return engineDir_; }
  // A copy of the current engine paths, and their replacement.
  Engine engine() const EXCLUDES(mu_);
  void setEngine(Engine e) EXCLUDES(mu_);

  // Starts the installation task on a thread of its own unless one is running (the engine job
  // is "downloading"): the job becomes "downloading" at once, follows the task's progress, and
  // ends "failed" with the error's text (also when the downloads are complete but the engine is
  // not ready, with a text naming what is missing), or cleared after a success, which also
  // re-locates the engine and then runs afterInstall. Never waits for an earlier task.
  void start() EXCLUDES(mu_, taskMu_);

  // Holds so far that may have changed the engine.
  std::uint64_t changes() const EXCLUDES(mu_);

 private:
  // The installation task. stop is requested only when this is destroyed (the program never
  // does; tests do), which ends a download under way.
  void install(std::stop_token stop) EXCLUDES(mu_);

  const std::filesystem::path engineDir_;
  const std::vector<EngineDownload> downloads_;
  JobBoard& board_;
  const std::function<void()> afterInstall_;

  mutable CountedMutex mu_;
  Engine engine_ GUARDED_BY(mu_);

  // The current (or last) task; a new task takes over the one before it and joins it at its
  // own end. Declared last, so that it is destroyed first.
  Mutex taskMu_;
  std::jthread task_ GUARDED_BY(taskMu_);
};

}  // namespace tv
