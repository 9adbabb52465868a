// The engine download started from the control page: the handler's check-and-set of the engine
// job and the background task that runs the installer and publishes its outcome.
#include "app/app.h"
#include "base/thread.h"
#include "log/log.h"

namespace tv {

void App::handleInstallEngine(http::Request&, http::Response& res) {
  startEngineInstall();
  (void)res.send(202);
}

void App::startEngineInstall() {
  if (!board_.startEngine()) return;
  Status started;
  {
    MutexLock lock(installerMu_);
    // A previous task has published its outcome already (the job was not "downloading") but
    // may still be queueing books, waiting on a full queue. Assigning over it would join it
    // here, on the request thread; the new task takes it over and joins it when it is done.
    // (Only when no thread can be started is it joined here, as the refused task goes.)
    auto task = startThread([this, previous = std::move(installer_)](std::stop_token stop) mutable {
      try {
        installEngine(stop);
      } catch (...) {
        const std::string text = "the engine installation failed: " + currentExceptionText();
        logEvent("engine", text);
        board_.setEngine(JobStatus{JobState::kFailed, 0, text, ""});
      }
      if (previous.joinable()) previous.join();
    });
    if (task) {
      installer_ = std::move(*task);
    } else {
      started = fail(task.error());
    }
  }
  if (!started) {
    logEvent("engine", "the engine installation couldn't start: " + started.error().text());
    board_.setEngine(JobStatus{JobState::kFailed, 0, started.error().text(), ""});
  }
}

void App::installEngine(std::stop_token stop) {
  auto progress = [this](std::string_view message, double fraction) {
    board_.engineProgress(std::string(message), fraction);
  };
  Status installed = tv::installEngine(stop, engineDir_, progress, engineDownloads_);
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
    board_.setEngine(installed ? std::nullopt : std::optional<JobStatus>(JobStatus{JobState::kFailed, 0, installed.error().text(), ""}));
    if (!installed) return;
  }
  for (const Book& b : lib_->list()) {
    if (b.wordsSha.empty() && b.error.empty()) enqueueSync(b.pairId);
  }
}

}  // namespace tv
