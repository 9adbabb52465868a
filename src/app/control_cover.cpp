// The control API's cover route: a book's cover picture for the page's thumbnails.
#include "app/app.h"
#include "app/control_handlers.h"
#include "http/etag.h"
#include "library/epub_cover.h"
#include "platform/digest.h"

namespace tv {

void handleCover(App& app, http::Request& req, http::Response& res) {
  const auto book = app.lib().get(req.param("id"));
  const auto cover = book ? epubCover(app.lib().bookPath(*book)) : std::nullopt;
  if (!cover) {
    http::errorReply(res, 404, "404 page not found");
    return;
  }
  // The same ebook always holds the same picture under the same entry; another lookup rule
  // that picks another entry gives another tag.
  res.setHeader("ETag", "\"" + sha256Hex(book->bookSha + "\n" + cover->entry).substr(0, 32) + "\"");
  res.setHeader("Cache-Control", "private, no-cache");
  // Opened on its own, the picture gets no power over the page's origin.
  res.setHeader("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'; sandbox");
  if (http::noneMatchHits(req.header("If-None-Match"), res.header("ETag"))) {
    res.send(304);
    return;
  }
  res.setHeader("Content-Type", cover->mediaType);
  res.send(200, cover->data);
}

}  // namespace tv
