// Book intake: the upload and add handlers and the preparation they queue.
#include "app/intake.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/control_json.h"
#include "base/files.h"
#include "base/hold_point.h"
#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "library/add.h"
#include "library/epub.h"
#include "log/log.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "transcribe/prepare.h"
#include "transcribe/tool.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

constexpr std::size_t kUploadPiece = 1 << 20;

// Waits for pause, or less when stop fires first (a cancelled batch need not hold the worker).
void pauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds pause) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, pause, [] { return false; });
}

std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(name.substr(dot));
}

// Streams the request body into path. The error text is the platform's own.
Status receiveFile(http::Request& req, const fs::path& path) {
  auto out = platform::FileWriter::create(path);
  if (!out) return fail(std::move(out.error()));
  std::vector<char> buf(kUploadPiece);
  while (true) {
    auto n = req.readSome(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto wrote = out->write(std::string_view(buf.data(), *n)); !wrote) return wrote;
  }
  return out->close();
}

// The batch folder of id. A valid id can still replace the folder it is joined to (a drive such
// as "C:" on Windows), so it must also name an entry of the incoming folder.
std::optional<fs::path> batchFolder(const fs::path& incoming, const std::string& id) {
  return validBatchId(id) ? entryIn(incoming, id) : std::nullopt;
}

}  // namespace

void App::handleUpload(http::Request& req, http::Response& res) {
  const std::string batch = req.query("batch").value_or("");
  const std::string name = uploadName(req.query("name").value_or(""));
  const auto folder = batchFolder(incomingDir(), batch);
  const auto target = folder ? entryIn(*folder, name) : std::nullopt;
  if (!target) {
    (void)http::errorReply(res, 400, "bad request");  // failure: the connection closes
    return;
  }
  if (auto st = createDirs(*folder); !st) {
    logEvent("http", "500 answer to an upload: " + st.error().text());
    (void)http::errorReply(res, 500, st.error().text());  // failure: the connection closes
    return;
  }
  if (auto st = receiveFile(req, *target); !st) {
    // A part of a file is of no use, and on a full disk it would keep the disk full.
    std::error_code ec;
    fs::remove(*target, ec);
    logEvent("http", "500 answer to the upload of " + name + ": " + st.error().text());
    (void)http::errorReply(res, 500, st.error().text());  // failure: the connection closes
    return;
  }
  // A cancel that came while this file arrived has already deleted the folder, or this check
  // sees it: the cancel marks the batch before it deletes, so either way nothing stays.
  bool cancelled;
  {
    MutexLock lock(mu_);
    cancelled = batchCancelled(batch);
  }
  if (cancelled) {
    (void)platform::removeAll(*folder);
    (void)http::errorReply(res, 409, "The upload was cancelled.");  // failure: the connection closes
    return;
  }
  // The ebook is checked as soon as it is stored, so that a wrong one is refused before the
  // page sends the audio after it.
  if (toLower(extensionOf(name)) == ".epub") {
    if (auto st = checkEpub(*target); !st) {
      logEvent("intake", "the ebook " + name + " was refused: " + st.error().text());
      (void)platform::removeAll(*folder);
      (void)http::errorReply(res, 400, sentence(st.error().text()));  // failure: the connection closes
      return;
    }
  }
  (void)res.send(204);  // failure: the connection closes
}

void App::handleCancelUpload(http::Request& req, http::Response& res) {
  const std::string batch = req.query("batch").value_or("");
  const auto folder = batchFolder(incomingDir(), batch);
  if (!folder) {
    (void)http::errorReply(res, 400, "bad request");  // failure: the connection closes
    return;
  }
  // Looked up before the lock (the library lock is held across a record's disk write), and
  // again under it only when the library changed in between.
  const std::uint64_t looked = lib_->generation();
  bool isBook = lib_->get(batch).has_value();
  {
    MutexLock lock(mu_);
    cancelledBatches_.insert(batch);
    if (auto it = batchStops_.find(batch); it != batchStops_.end()) it->second.request_stop();
    // Only an intake record: a batch id can never take a book's sync record off the board.
    if (jobs_.contains(batch)) {
      if (lib_->generation() != looked) isBook = lib_->get(batch).has_value();
      if (!isBook) jobs_.erase(batch);
    }
  }
  (void)platform::removeAll(*folder);
  (void)res.send(204);  // failure: the connection closes
}

void App::handleAddBook(http::Request& req, http::Response& res) {
  std::string batch;
  auto body = req.readBody(kMaxJsonBody);
  auto value = body ? parseJson(*body) : Result<Json>(fail(body.error()));
  const bool read = value && value->is_object() && readField(*value, "batch", batch);
  const auto inside = read ? batchFolder(incomingDir(), batch) : std::nullopt;
  if (!inside) {
    (void)http::errorReply(res, 400, "bad request");  // failure: the connection closes
    return;
  }
  const fs::path folder = *inside;
  auto files = classifyBatch(folder);
  if (!files) {
    (void)http::errorReply(res, 400, "the files didn't arrive");  // failure: the connection closes
    return;
  }
  auto refuse = [&](const std::string& text) {
    logEvent("intake", "a book was refused: " + text);
    (void)platform::removeAll(folder);
    (void)http::errorReply(res, 400, text);  // failure: the connection closes
  };
  if (!files->ebook) return refuse("Pick an EPUB ebook.");
  if (auto st = checkEpub(*files->ebook); !st) return refuse(sentence(st.error().text()));
  if (files->audio.empty()) return refuse("Pick the audiobook's audio file (or all its parts).");

  // Read before the lock is taken, like every check above: the batch may be cancelled or added
  // by a second request meanwhile, which the lock's own checks below see.
  std::string title = boardTitle(epubMeta(*files->ebook).title, *files->ebook);
  holdPoint("read ebook title");
  bool cancelled;
  bool accepted = false;  // by this request; a second add of a batch being prepared is not
  {
    MutexLock lock(mu_);
    cancelled = batchCancelled(batch);
    if (!cancelled && !batchStops_.contains(batch)) {
      jobs_.insert_or_assign(batch, JobStatus{"preparing", 0, "Getting the audio ready", std::move(title)});
      batchStops_.insert_or_assign(batch, std::stop_source{});
      accepted = true;
    }
  }
  if (cancelled) {
    (void)platform::removeAll(folder);
    (void)http::errorReply(res, 409, "The upload was cancelled.");  // failure: the connection closes
    return;
  }
  // A repeated add answers as the first did: one preparation runs, under the one stop source
  // that a cancel fires.
  if (accepted) {
    queue_.push([this, batch, folder, ebook = *files->ebook, audio = files->audio]() mutable {
      prepare(batch, folder, ebook, std::move(audio));
    });
  }
  JsonWriter w;
  w.beginObject().key("batch").string(batch).endObject();
  writeJson(res, w.take());
}

void App::finishBatch(const std::string& batch, const char* outcome) {
  MutexLock lock(mu_);
  jobs_.erase(batch);
  batchStops_.erase(batch);
  if (outcome == nullptr) return;
  if (outcomes_.insert_or_assign(batch, outcome).second) outcomeOrder_.push_back(batch);
  while (outcomeOrder_.size() > kOutcomes) {
    outcomes_.erase(outcomeOrder_.front());
    outcomeOrder_.pop_front();
  }
}

void App::prepare(const std::string& batch, const fs::path& folder, const fs::path& ebook,
                  std::vector<fs::path> audio) {
  std::string title;
  std::stop_token stop;
  {
    MutexLock lock(mu_);
    if (auto it = jobs_.find(batch); it != jobs_.end()) title = it->second.title;
    if (auto it = batchStops_.find(batch); it != batchStops_.end()) stop = it->second.get_token();
  }
  const Engine eng = engine();
  auto cleanUp = [&](const char* outcome) {
    finishBatch(batch, outcome);
    (void)platform::removeAll(folder);
  };
  // Cancelled while it waited in the queue.
  if (stop.stop_requested()) return cleanUp(nullptr);
  if (!eng.ready()) {
    setJob(batch, "failed", "Download the speech engine first.", title, 0);
    logEvent("intake", "adding \"" + title + "\" failed: the speech engine is not ready");
    pauseUnlessStopped(stop, timing_.engineMissingPause);
    return cleanUp(nullptr);
  }
  bool existed = false;
  auto stored = [&]() -> Result<Book> {
    // A fault of a tool run, a file or the library fails this batch like any other error.
    try {
      auto joined = prepareAudio(
          eng, stop, [&](double f) { setJob(batch, "preparing", "Joining the audio parts", title, f); }, audio,
          folder);
      if (!joined) return fail(joined.error());
      auto length = duration(eng, stop, *joined);
      if (!length) return fail(length.error());
      // Nothing is filed for a batch the user gave up on.
      if (stop.stop_requested()) return fail(Error::cancelled());
      AddResult added = add(*lib_, ebook, *joined, *length);
      if (!added.ok()) return fail(added.status.error());
      existed = added.existed;
      return added.book;
    } catch (...) {
      return fail("the preparation failed: " + currentExceptionText());
    }
  }();
  if (stop.stop_requested()) return cleanUp(nullptr);
  if (stored) {
    if (stored->wordsSha.empty()) enqueueSync(stored->pairId);
    return cleanUp(existed ? "exists" : "added");
  }
  setJob(batch, "failed", stored.error().text(), title, 0);
  logEvent("intake", "adding \"" + title + "\" failed: " + stored.error().text());
  pauseUnlessStopped(stop, timing_.failedPause);
  cleanUp(nullptr);
}

}  // namespace tv
