// The engine download started from the control page: the handler's check-and-set of the engine
// job and the background task that runs the installer and publishes its outcome.
#include "app/app.h"
#include "base/thread.h"

namespace tv {

void App::handleInstallEngine(http::Request&, http::Response& res) {
  startEngineInstall();
  (void)res.send(202);
}

void App::startEngineInstall() {
  {
    std::lock_guard lock(mu_);
    if (engineJob_ && engineJob_->state == "downloading") return;
    engineJob_ = JobStatus{"downloading", 0, "", ""};
    changedLocked();
  }
  Status started;
  {
    std::lock_guard lock(installerMu_);
    // A previous task has published its outcome already (the job was not "downloading"); the
    // assignment waits for whatever it still does (queueing books) to end.
    auto task = startThread([this](std::stop_token stop) {
      try {
        installEngine(stop);
      } catch (...) {
        std::lock_guard lock(mu_);
        engineJob_ = JobStatus{"failed", 0, "the engine installation failed: " + currentExceptionText(), ""};
        changedLocked();
      }
    });
    if (task) {
      installer_ = std::move(*task);
    } else {
      started = fail(task.error());
    }
  }
  if (!started) {
    std::lock_guard lock(mu_);
    engineJob_ = JobStatus{"failed", 0, started.error().text(), ""};
    changedLocked();
  }
}

void App::installEngine(std::stop_token stop) {
  auto progress = [this](std::string_view message, double fraction) {
    std::lock_guard lock(mu_);
    if (engineJob_) {
      engineJob_->progress = fraction;
      engineJob_->message = std::string(message);
      changedLocked();
    }
  };
  const Status installed = InstallEngine(stop, engineDir_, progress, engineDownloads_);
  // Located before the lock is taken: it looks at files and PATH, and the result is the same.
  Engine found;
  if (installed) found = FindEngine(engineDir_);
  {
    std::lock_guard lock(mu_);
    changedLocked();
    if (!installed) {
      engineJob_ = JobStatus{"failed", 0, installed.error().text(), ""};
      return;
    }
    engineJob_.reset();
    engine_ = std::move(found);
  }
  for (const Book& b : lib_->List()) {
    if (b.wordsSha.empty() && b.error.empty()) enqueueSync(b.pairId);
  }
}

}  // namespace tv
