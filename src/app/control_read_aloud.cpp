// The read-aloud EPUB: asking for it, and its download.
#include <algorithm>

#include "app/app.h"
#include "app/control_handlers.h"
#include "base/text.h"
#include "http/content.h"
#include "share/pairs_document.h"

namespace tv {

namespace {

// "attachment" with the offered name: the plain form for old clients (bytes outside ASCII as
// "_"), and the UTF-8 form that every current browser prefers.
std::string attachment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string plain, encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    plain.push_back(c >= 0x20 && c < 0x7f ? ch : '_');
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      encoded.push_back(ch);
    } else {
      encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace

std::string readAloudFileName(std::string_view title) {
  std::string base = offeredBaseName(title);
  // The pairs document cuts its names by bytes, which may split the last character; a download
  // name is cut back to the one before, so that its UTF-8 form is valid, and carries no DEL.
  for (std::size_t back = 1; back <= 3 && back <= base.size(); ++back) {
    const auto c = static_cast<unsigned char>(base[base.size() - back]);
    if ((c & 0xc0) != 0x80) {
      const std::size_t length = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
      if (length > back) base.resize(base.size() - back);
      break;
    }
  }
  std::replace(base.begin(), base.end(), '\x7f', '-');
  base = validUtf8(trimSpace(base));
  return (base.empty() ? "book" : base) + ".epub";
}

void handleMakeReadAloud(App& app, http::Request& req, http::Response& res) {
  const std::string pairId(req.param("id"));
  switch (app.readAlouds().ask(pairId)) {
    case ReadAloudJobs::Ask::kNoBook: (void)http::errorReply(res, 404, "This book isn't in the library."); return;
    case ReadAloudJobs::Ask::kNotSynced:
      (void)http::errorReply(res, 409, "This book isn't synced yet. Sync it first, then make its read-aloud EPUB.");
      return;
    case ReadAloudJobs::Ask::kQueue: app.queue().push([&app, pairId] { app.readAlouds().run(pairId); }); break;
    case ReadAloudJobs::Ask::kAlready: break;
  }
  (void)res.send(204);
}

void handleReadAloudFile(App& app, http::Request& req, http::Response& res) {
  const auto book = app.lib().get(req.param("id"));
  if (!book || book->readAloudBytes == 0) {
    (void)http::errorReply(res, 404, "404 page not found");
    return;
  }
  res.setHeader("Content-Disposition", attachment(readAloudFileName(book->title)));
  http::serveFile(req, res, app.lib().readAloudPath(book->pairId), "application/epub+zip");
}

}  // namespace tv
