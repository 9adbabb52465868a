// The control API's intake handlers: one file of an upload batch, the add of a batch and its
// cancel. They check and answer the requests; the batches and the preparation are Intake's.
#include "app/control_handlers.h"

#include <vector>

#include "app/app_intake.h"
#include "app/control_hint.h"
#include "app/control_json.h"
#include "app/error_words.h"
#include "app/intake.h"
#include "app/leftover.h"
#include "base/file_name.h"
#include "base/files.h"
#include "base/hold_point.h"
#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "library/epub.h"
#include "log/log.h"
#include "platform/file_writer.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

constexpr std::size_t kUploadPiece = 1 << 20;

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

void handleUpload(Intake& intake, http::Request& req, http::Response& res) {
  const std::string batch = req.query("batch").value_or("");
  const std::string name = uploadName(req.query("name").value_or(""));
  const auto folder = batchFolder(intake.incomingDir(), batch);
  const auto target = folder ? entryIn(*folder, name) : std::nullopt;
  if (!target) {
    http::errorReply(res, 400, "bad request");
    return;
  }
  if (auto st = createDirs(*folder); !st) {
    logEvent("http", "500 answer to an upload: " + st.error().text());
    http::errorReply(res, 500, st.error().text());
    return;
  }
  if (auto st = receiveFile(req, *target); !st) {
    // A part of a file is of no use, and on a full disk it would keep the disk full.
    std::error_code ec;
    fs::remove(*target, ec);
    logEvent("http", "500 answer to the upload of " + name + ": " + st.error().text());
    hintedErrorReply(res, 500, st.error().text(), refusalWords(st.error().text(), name));
    return;
  }
  // A cancel that came while this file arrived has already deleted the folder, or this check
  // sees it: the cancel marks the batch before it deletes, so either way nothing stays.
  if (intake.batches().cancelled(batch)) {
    removeLeftover(*folder, "intake");
    http::errorReply(res, 409, "The upload was cancelled.");
    return;
  }
  // The ebook is checked as soon as it is stored, so that a wrong one is refused before the
  // page sends the audio after it.
  if (toLower(fileExtension(name)) == ".epub") {
    if (auto st = checkEpub(*target); !st) {
      logEvent("intake", "the ebook " + name + " was refused: " + st.error().text());
      removeLeftover(*folder, "intake");
      const std::string text = sentence(st.error().text());
      hintedErrorReply(res, 400, text, refusalWords(text, name));
      return;
    }
  }
  res.send(204);
}

void handleCancelUpload(Intake& intake, http::Request& req, http::Response& res) {
  const std::string batch = req.query("batch").value_or("");
  const auto folder = batchFolder(intake.incomingDir(), batch);
  if (!folder) {
    http::errorReply(res, 400, "bad request");
    return;
  }
  intake.batches().cancel(batch);
  removeLeftover(*folder, "intake");
  res.send(204);
}

void handleAddBook(Intake& intake, http::Request& req, http::Response& res) {
  std::string batch;
  auto body = req.readBody(kMaxJsonBody);
  auto value = body ? parseJson(*body) : Result<Json>(fail(body.error()));
  const bool read = value && value->is_object() && readField(*value, "batch", batch);
  const auto inside = read ? batchFolder(intake.incomingDir(), batch) : std::nullopt;
  if (!inside) {
    http::errorReply(res, 400, "bad request");
    return;
  }
  const fs::path folder = *inside;
  auto files = classifyBatch(folder);
  if (!files) {
    hintedErrorReply(res, 400, "the files didn't arrive", refusalWords("the files didn't arrive"));
    return;
  }
  // A refusal of the ebook names its file as the user picked it.
  auto refuse = [&](const std::string& text, const std::string& fileName = {}) {
    logEvent("intake", "a book was refused: " + text);
    removeLeftover(folder, "intake");
    hintedErrorReply(res, 400, text, refusalWords(text, fileName));
  };
  if (!files->ebook) return refuse("Pick an EPUB ebook.");
  if (auto st = checkEpub(*files->ebook); !st) {
    return refuse(sentence(st.error().text()), pathToUtf8(files->ebook->filename()));
  }
  if (files->audio.empty()) return refuse("Pick the audiobook's audio file (or all its parts).");

  // Read before the lock is taken, like every check above: the batch may be cancelled or added
  // by a second request meanwhile, which the lock's own checks below see.
  std::string title = boardTitle(epubMeta(*files->ebook).title, *files->ebook);
  holdPoint("read ebook title");
  const Batches::Accepted accepted =
      intake.batches().accept(batch, JobStatus{JobState::kPreparing, 0, "Getting the audio ready", std::move(title)});
  if (accepted == Batches::Accepted::kCancelled) {
    removeLeftover(folder, "intake");
    http::errorReply(res, 409, "The upload was cancelled.");
    return;
  }
  // A repeated add answers as the first did: one preparation runs, under the one stop source
  // that a cancel fires.
  if (accepted == Batches::Accepted::kFirst) {
    intake.queuePreparation(batch, folder, *files->ebook, files->audio);
  }
  JsonWriter w;
  w.beginObject().key("batch").string(batch).endObject();
  writeJson(res, w.take());
}

}  // namespace tv
