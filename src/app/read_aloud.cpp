#include "app/read_aloud.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include "app/sync.h"
#include "base/mutex.h"
#include "base/paths.h"
#include "base/thread.h"
#include "log/log.h"
#include "overlay/overlay.h"
#include "platform/folders.h"

namespace tv {

namespace fs = std::filesystem;

Overlayer bookOverlayer() { return overlayDocuments; }

ReadAloudJobs::ReadAloudJobs(Library& lib, LineTickets& tickets, EngineSource engine, Overlayer overlay)
    : lib_(lib), tickets_(tickets), engine_(std::move(engine)), overlay_(std::move(overlay)) {}

bool ReadAloudJobs::isScratchName(std::string_view name) {
  return name.starts_with("readaloud.epub.tmp") || name == "readaloud.m4a.tmp";
}

ReadAloudJobs::Ask ReadAloudJobs::ask(const std::string& pairId) {
  const auto book = lib_.get(pairId);
  if (!book) return Ask::kNoBook;
  if (!book->synced()) return Ask::kNotSynced;
  MutexLock lock(mu_);
  if (removing_.contains(pairId)) return Ask::kNoBook;
  auto [it, added] = jobs_.try_emplace(pairId);
  if (!added && it->second.status.state != JobState::kFailed) return Ask::kAlready;
  it->second = Job{};
  it->second.status = JobStatus{JobState::kWaiting, 0, "", ""};
  it->second.ticket = tickets_.next();
  return Ask::kQueue;
}

void ReadAloudJobs::report(const std::string& pairId, const std::stop_token& stop, JobStatus s) {
  MutexLock lock(mu_);
  const auto it = jobs_.find(pairId);
  if (it == jobs_.end() || stop.stop_requested()) return;
  it->second.status = std::move(s);
}

void ReadAloudJobs::run(const std::string& pairId) {
  std::stop_token stop;
  {
    MutexLock lock(mu_);
    const auto it = jobs_.find(pairId);
    if (it == jobs_.end() || it->second.running || it->second.status.state != JobState::kWaiting) return;
    if (stopped_) {
      jobs_.erase(it);
      return;
    }
    it->second.running = true;
    it->second.ticket = 0;
    it->second.status = JobStatus{JobState::kPreparing, 0, "", ""};
    stop = it->second.stop.get_token();
  }
  Status made = fail("this book isn't synced");
  // However the making ends, even by an exception, the job goes or stays as failed, and a
  // cancel waiting for it wakes.
  struct Ending {
    ReadAloudJobs& jobs;
    const std::string& pairId;
    const std::stop_token& stop;
    const Status& made;
    ~Ending() { jobs.end(pairId, stop, made); }
  } ending{*this, pairId, stop, made};
  try {
    const auto book = lib_.get(pairId);
    if (!book) {
      made = {};  // removed since the ask: its job just goes
    } else if (book->synced()) {
      made = make(*book, stop);
    }
  } catch (...) {
    made = fail("couldn't make the read-aloud EPUB: " + currentExceptionText());
  }
  if (!made && !stop.stop_requested()) {
    logEvent("readaloud", "the read-aloud EPUB of " + pairId + " failed: " + made.error().text());
  }
}

void ReadAloudJobs::end(const std::string& pairId, const std::stop_token& stop, const Status& made) noexcept {
  {
    MutexLock lock(mu_);
    const auto it = jobs_.find(pairId);
    if (it != jobs_.end()) {
      it->second.running = false;
      if (made || stop.stop_requested()) {
        jobs_.erase(it);
      } else {
        try {
          it->second.status = JobStatus{JobState::kFailed, 0, made.error().text(), ""};
        } catch (...) {
          it->second.status.state = JobState::kFailed;
        }
      }
    }
  }
  ended_.notify_all();
}

Status ReadAloudJobs::make(const Book& book, const std::stop_token& stop) {
  const fs::path dir = lib_.pairDir(book.pairId);
  // What a making cut short by a crash left.
  if (auto names = platform::listFolder(dir)) {
    for (const std::string& name : *names) {
      if (isScratchName(name)) (void)platform::removeAll(dir / name);
    }
  }
  ReadAloudFiles files;
  files.ebook = lib_.bookPath(book);
  files.audio = lib_.audioPath(book);
  files.audioSeconds = book.durationSec;
  files.words = lib_.wordsPath(book);
  files.out = lib_.readAloudPath(book.pairId);
  files.scratch = dir / "readaloud.m4a.tmp";
  files.ffmpeg = engine_().ffmpeg;
  const auto start = std::chrono::steady_clock::now();
  Status made = makeReadAloud(files, overlay_, stop, [&](double f) {
    const std::string left = timeLeftMessage(std::chrono::steady_clock::now() - start, f);
    report(book.pairId, stop, JobStatus{JobState::kPreparing, f, left, ""});
  });
  if (!made) return fail(Error::wrap("couldn't make the read-aloud EPUB: %w", made.error()));
  std::error_code ec;
  const auto bytes = fs::file_size(files.out, ec);
  if (ec) return fail("stat " + pathToUtf8(files.out) + ": " + ec.message());
  // Only onto the record of the word list it was made from: a re-sync in between wins.
  auto amended = lib_.amend(book.pairId, [&](Book& b) {
    if (b.wordsSha != book.wordsSha) return false;
    b.readAloudBytes = static_cast<std::int64_t>(bytes);
    return true;
  });
  // Made from a word list the record no longer names: nothing may offer it. When the record
  // could not be updated it still names this file (a remake from the same words), so it stays.
  if (amended && !*amended) (void)platform::removeAll(files.out);
  if (!amended) return fail(Error::wrap("couldn't make the read-aloud EPUB: %w", amended.error()));
  return {};
}

void ReadAloudJobs::cancel(const std::string& pairId) {
  MutexLock lock(mu_);
  const auto it = jobs_.find(pairId);
  if (it == jobs_.end()) return;
  it->second.stop.request_stop();
  if (!it->second.running) {
    jobs_.erase(it);
    return;
  }
  // The run erases its record once it has cleared up; the tool is killed and the archive
  // given up at the stop, so this wait is short.
  ended_.wait(lock, [&]() REQUIRES(mu_) { return !jobs_.contains(pairId); });
}

void ReadAloudJobs::stopAll() {
  MutexLock lock(mu_);
  stopped_ = true;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    it->second.stop.request_stop();
    it = it->second.running ? std::next(it) : jobs_.erase(it);
  }
  // As for cancel: each run erases its record once it has cleared up.
  ended_.wait(lock, [&]() REQUIRES(mu_) {
    return std::none_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job.second.running; });
  });
}

ReadAloudJobs::Removal::Removal(ReadAloudJobs& jobs, std::string pairId) : jobs_(jobs), pairId_(std::move(pairId)) {
  {
    MutexLock lock(jobs_.mu_);
    ++jobs_.removing_[pairId_];
  }
  jobs_.cancel(pairId_);
}

ReadAloudJobs::Removal::~Removal() {
  MutexLock lock(jobs_.mu_);
  if (const auto it = jobs_.removing_.find(pairId_); it != jobs_.removing_.end() && --it->second == 0) {
    jobs_.removing_.erase(it);
  }
}

std::vector<std::optional<JobStatus>> ReadAloudJobs::view(const std::vector<std::string>& pairIds,
                                                          std::vector<std::uint64_t>* tickets) const {
  CountedMutex::QuietLock lock(mu_);
  std::vector<std::optional<JobStatus>> out;
  out.reserve(pairIds.size());
  if (tickets) tickets->assign(pairIds.size(), 0);
  for (std::size_t i = 0; i < pairIds.size(); ++i) {
    const auto it = jobs_.find(pairIds[i]);
    out.push_back(it == jobs_.end() ? std::nullopt : std::optional<JobStatus>(it->second.status));
    if (tickets && it != jobs_.end()) (*tickets)[i] = it->second.ticket;
  }
  return out;
}

std::uint64_t ReadAloudJobs::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

}  // namespace tv
