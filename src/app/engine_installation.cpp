#include "app/engine_installation.h"

#include "base/thread.h"
#include "log/log.h"

namespace tv {

EngineInstallation::EngineInstallation(std::filesystem::path engineDir, std::vector<EngineDownload> downloads,
                                       Engine engine, JobBoard& board, std::function<void()> afterInstall)
    : engineDir_(std::move(engineDir)),
      downloads_(std::move(downloads)),
      board_(board),
      afterInstall_(std::move(afterInstall)),
      engine_(std::move(engine)) {}

Engine EngineInstallation::engine() const {
  CountedMutex::QuietLock lock(mu_);
  return engine_;
}

void EngineInstallation::setEngine(Engine e) {
  MutexLock lock(mu_);
  engine_ = std::move(e);
}

std::uint64_t EngineInstallation::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

void EngineInstallation::stop() {
  std::jthread task;
  {
    MutexLock lock(taskMu_);
    task = std::move(task_);
  }
  // Its destruction here requests the stop and joins it, without the lock.
}

void EngineInstallation::start() {
  if (!board_.startEngine()) return;
  Status started;
  {
    MutexLock lock(taskMu_);
    // A previous task has published its outcome already (the job was not "downloading") but
    // may still be queueing books, waiting on a full queue. Assigning over it would join it
    // here, on the request thread; the new task takes it over and joins it when it is done.
    // (Only when no thread can be started is it joined here, as the refused task goes.)
    auto task = startThread([this, previous = std::move(task_)](std::stop_token stop) mutable {
      try {
        install(stop);
      } catch (...) {
        const std::string text = "the engine installation failed: " + currentExceptionText();
        logEvent("engine", text);
        board_.setEngine(JobStatus{JobState::kFailed, 0, text, ""});
      }
      if (previous.joinable()) previous.join();
    });
    if (task) {
      task_ = std::move(*task);
    } else {
      started = fail(task.error());
    }
  }
  if (!started) {
    logEvent("engine", "the engine installation couldn't start: " + started.error().text());
    board_.setEngine(JobStatus{JobState::kFailed, 0, started.error().text(), ""});
  }
}

void EngineInstallation::install(std::stop_token stop) {
  auto progress = [this](std::string_view message, double fraction) {
    board_.engineProgress(std::string(message), fraction);
  };
  Status installed = installEngine(stop, engineDir_, progress, downloads_);
  // Located before the lock is taken: it looks at files and PATH, and the result is the same.
  std::optional<Engine> found;
  if (installed) {
    found = findEngine(engineDir_);
    // The downloads can be complete while the engine is not: on Linux and macOS the tools come
    // from the system. Only a ready engine is a success.
    if (!found->ready()) installed = fail(notReadyText(*found));
  }
  if (!installed) logEvent("engine", "the engine installation failed: " + installed.error().text());
  {
    MutexLock lock(mu_);
    if (found) engine_ = std::move(*found);
    // The engine and its job change in one step: a book queued meanwhile sees both or neither.
    board_.setEngine(installed
                         ? std::nullopt
                         : std::optional<JobStatus>(JobStatus{JobState::kFailed, 0, installed.error().text(), ""}));
    if (!installed) return;
  }
  afterInstall_();
}

}  // namespace tv
