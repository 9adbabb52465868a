// Book intake: the upload and add handlers and the preparation they queue.
#include "app/intake.h"

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/control_json.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/paths.h"
#include "base/thread.h"
#include "library/add.h"
#include "library/epub.h"
#include "transcribe/prepare.h"
#include "transcribe/tool.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

constexpr std::size_t kUploadPiece = 1 << 18;

std::error_code lastErrno(int fallback) { return {errno ? errno : fallback, std::generic_category()}; }

// Streams the request body into path. The error text is the platform's own.
Status receiveFile(http::Request& req, const fs::path& path) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(Error::system("open", pathToUtf8(path), lastErrno(EIO)));
  std::vector<char> buf(kUploadPiece);
  Status copied;
  while (true) {
    auto n = req.readSome(buf.data(), buf.size());
    if (!n) {
      copied = fail(n.error());
      break;
    }
    if (*n == 0) break;
    errno = 0;
    if (!out.write(buf.data(), static_cast<std::streamsize>(*n))) {
      copied = fail(Error::system("write", pathToUtf8(path), lastErrno(EIO)));
      break;
    }
  }
  errno = 0;
  out.close();
  if (!copied) return copied;
  if (!out) return fail(Error::system("close", pathToUtf8(path), lastErrno(EIO)));
  return {};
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
    (void)http::errorReply(res, 500, st.error().text());  // failure: the connection closes
    return;
  }
  if (auto st = receiveFile(req, *target); !st) {
    // A part of a file is of no use, and on a full disk it would keep the disk full.
    std::error_code ec;
    fs::remove(*target, ec);
    (void)http::errorReply(res, 500, st.error().text());  // failure: the connection closes
    return;
  }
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
    (void)removeAll(folder);
    (void)http::errorReply(res, 400, text);  // failure: the connection closes
  };
  if (!files->ebook) return refuse("Pick an EPUB ebook.");
  if (auto st = CheckEpub(*files->ebook); !st) return refuse(sentence(st.error().text()));
  if (files->audio.empty()) return refuse("Pick the audiobook's audio file (or all its parts).");

  {
    std::lock_guard lock(mu_);
    jobs_.insert_or_assign(batch, JobStatus{"preparing", 0, "Getting the audio ready",
                                            boardTitle(EpubMeta(*files->ebook).title, *files->ebook)});
    changedLocked();
  }
  queue_.push([this, batch, folder, ebook = *files->ebook, audio = files->audio]() mutable {
    prepare(batch, folder, ebook, std::move(audio));
  });
  JsonWriter w;
  w.beginObject().key("batch").string(batch).endObject();
  writeJSON(res, w.take());
}

void App::prepare(const std::string& batch, const fs::path& folder, const fs::path& ebook,
                  std::vector<fs::path> audio) {
  const std::string title = job(batch).value_or(JobStatus{}).title;
  const Engine eng = engine();
  auto cleanUp = [&] {
    removeJob(batch);
    (void)removeAll(folder);
  };
  if (!eng.Ready()) {
    setJob(batch, "failed", "Download the speech engine first.", title, 0);
    std::this_thread::sleep_for(timing_.engineMissingPause);
    cleanUp();
    return;
  }
  const std::stop_token never;
  auto stored = [&]() -> Result<Book> {
    // A fault of a tool run, a file or the library fails this batch like any other error.
    try {
      auto joined = PrepareAudio(
          eng, never, [&](double f) { setJob(batch, "preparing", "Joining the audio parts", title, f); }, audio,
          folder);
      if (!joined) return fail(joined.error());
      auto length = Duration(eng, never, *joined);
      if (!length) return fail(length.error());
      AddResult added = Add(*lib_, ebook, *joined, *length);
      if (!added.ok()) return fail(added.status.error());
      return added.book;
    } catch (...) {
      return fail("the preparation failed: " + currentExceptionText());
    }
  }();
  if (stored) {
    if (stored->wordsSha.empty()) enqueueSync(stored->pairId);
    cleanUp();
    return;
  }
  setJob(batch, "failed", stored.error().text(), title, 0);
  std::this_thread::sleep_for(timing_.failedPause);
  cleanUp();
}

}  // namespace tv
