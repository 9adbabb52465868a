// The control API: the guard, the route table and the index route.
#include "app/routes.h"

#include "app/app.h"
#include "app/control_about.h"
#include "app/control_handlers.h"
#include "app/control_json.h"
#include "ui/control_page.h"
#include "base/shared_text.h"
#include "base/text.h"
#include "http/etag.h"
#include "http/router.h"
#include "log/log.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tv {

namespace {

constexpr std::string_view kNoFraming = "frame-ancestors 'none'";

// The authority of an absolute-form target ("http://127.0.0.1:8766/api/state" gives
// "127.0.0.1:8766"); "" for a target that is a path or "*"; nullopt for another scheme and for
// an authority with user information ("http://127.0.0.1:8766@evil.example/" is evil.example's).
std::optional<std::string_view> targetAuthority(std::string_view target) {
  if (target.empty() || target.front() == '/' || target == "*") return std::string_view();
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() || !equalFoldAscii(target.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  return authority;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The page's own policy (its meta element) with framing forbidden: a policy in a meta element
// cannot forbid framing, so the answer's header carries both.
std::string pagePolicy() {
  const std::string_view page = ui::controlPage();
  constexpr std::string_view kMeta = "http-equiv=\"Content-Security-Policy\" content=\"";
  const auto at = page.find(kMeta);
  if (at == std::string_view::npos) return std::string(kNoFraming);
  const auto from = at + kMeta.size();
  const auto to = page.find('"', from);
  return std::string(page.substr(from, to - from)) + "; " + std::string(kNoFraming);
}

}  // namespace

bool localRequest(std::string_view hostHeader, std::string_view origin) {
  // Split "host:port"; anything that cannot be split (no port, a bare IPv6 address) has no host.
  std::string_view host;
  std::string_view port;
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const auto close = hostHeader.find("]:");
    if (close != std::string_view::npos) {
      host = hostHeader.substr(1, close - 1);
      port = hostHeader.substr(close + 2);
    }
  } else if (const auto colon = hostHeader.rfind(':');
             colon != std::string_view::npos && hostHeader.find(':') == colon) {
    host = hostHeader.substr(0, colon);
    port = hostHeader.substr(colon + 1);
  }
  if (host != "127.0.0.1" && host != "localhost") return false;
  // "127.0.0.1:8766@evil.example" names evil.example.
  if (!allDigits(port)) return false;
  if (!origin.empty() && origin != "http://" + std::string(hostHeader)) return false;
  return true;
}

bool localRequest(const http::Request& req) {
  const auto origins = req.headers().values("Origin");
  if (origins.size() > 1) return false;
  const std::string_view origin = origins.empty() ? std::string_view() : origins.front();
  // An absolute-form target names the server it is meant for; that must be this one too.
  const auto authority = targetAuthority(req.target());
  if (!authority || (!authority->empty() && !localRequest(*authority, origin))) return false;
  return localRequest(req.header("Host"), origin);
}

http::Handler guardLocal(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    // No answer of this server may be shown inside another page, where a click meant for that
    // page could land on a button of ours; none is sniffed into another type, and none tells
    // the site of a link followed from it where it came from.
    res.setHeader("X-Frame-Options", "DENY");
    res.setHeader("Content-Security-Policy", kNoFraming);
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Referrer-Policy", "no-referrer");
    if (!localRequest(req)) {
      // Every local client shares the server's connection places: a hostile page must not
      // keep one open with requests that are refused anyway.
      res.setHeader("Connection", "close");
      http::errorReply(res, 403, "forbidden");
      return;
    }
    next(req, res);
  };
}

http::Handler routes(App& app) {
  auto router = std::make_shared<http::Router>();
  router->add("GET /", [](http::Request& req, http::Response& res) {
    if (req.path() != "/") {
      http::errorReply(res, 404, "404 page not found");
      return;
    }
    static const std::string policy = pagePolicy();
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.setHeader("Content-Security-Policy", policy);
    res.send(200, ui::controlPage());
  });
  router->add("GET /api/state", [&app](http::Request& req, http::Response& res) {
    // A page that has the current document gets only its tag back. With "since" (the tag of
    // the document it holds) it gets what changed after that one (App::stateChanges).
    const std::optional<std::string> since = req.query("since");
    const StateCache::Answer state = since ? app.stateChanges(*since) : app.stateAnswer();
    // Book titles and phone names stay out of the browser's cache; the tag keeps polling cheap.
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("ETag", state.etag);
    if (http::noneMatchHits(req.header("If-None-Match"), state.etag)) {
      res.send(304);
      return;
    }
    res.setHeader("Content-Type", "application/json");
    const std::vector<SharedText::Piece>& pieces = state.body->pieces();
    if (pieces.size() == 1) {
      res.send(200, *pieces.front());
      return;
    }
    // The whole document goes out piece by piece: its pieces are shared with the documents
    // before and after it, never joined into a copy of its own.
    res.setHeader("Content-Length", std::to_string(state.body->size()));
    if (!res.writeHeader(200)) return;
    for (const SharedText::Piece& piece : pieces) {
      if (!res.write(*piece)) return;
    }
  });
  router->add("GET /api/log", [](http::Request&, http::Response& res) {
    // The old file's lines, then the current file's: the whole history, oldest first.
    const auto log = currentLog();
    auto text = log ? log->read() : Result<std::string>(std::string());
    if (!text) {
      http::errorReply(res, 500, text.error().text());
      return;
    }
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    res.send(200, *text);
  });
  // Always 202 with an empty body, the request itself unread.
  router->add("POST /api/engine", [&app](http::Request&, http::Response& res) {
    app.installation().start();
    res.send(202);
  });
  router->add("POST /api/upload",
              [&app](http::Request& req, http::Response& res) { handleUpload(app.intake(), req, res); });
  router->add("DELETE /api/upload",
              [&app](http::Request& req, http::Response& res) { handleCancelUpload(app.intake(), req, res); });
  router->add("POST /api/books",
              [&app](http::Request& req, http::Response& res) { handleAddBook(app.intake(), req, res); });
  router->add("POST /api/books/{id}/retry", [&app](http::Request& req, http::Response& res) {
    app.books().retry(std::string(req.param("id")));
    res.send(204);
  });
  router->add("POST /api/books/{id}/stop", [&app](http::Request& req, http::Response& res) {
    app.books().stopSync(std::string(req.param("id")));
    res.send(204);
  });
  router->add("GET /api/books/{id}/cover",
              [&app](http::Request& req, http::Response& res) { handleCover(app, req, res); });
  router->add("DELETE /api/books/{id}", [&app](http::Request& req, http::Response& res) {
    {
      // A read-aloud EPUB being made stops first, and has cleared up by the time the folder
      // goes; none is asked for meanwhile.
      const ReadAloudJobs::Removal removal(app.readAlouds(), std::string(req.param("id")));
      app.books().removeBook(std::string(req.param("id")));
    }
    if (!app.lib().get(std::string(req.param("id")))) app.deliveries().forget(std::string(req.param("id")));
    res.send(204);
  });
  router->add("POST /api/books/{id}/readaloud",
              [&app](http::Request& req, http::Response& res) { handleMakeReadAloud(app, req, res); });
  router->add("GET /api/books/{id}/readaloud.epub",
              [&app](http::Request& req, http::Response& res) { handleReadAloudFile(app, req, res); });
  router->add("POST /api/send", [&app](http::Request& req, http::Response& res) { handleSend(app, req, res); });
  router->add("GET /api/about", [&app](http::Request& req, http::Response& res) { handleAbout(app, req, res); });
  router->add("POST /api/open-folder",
              [&app](http::Request& req, http::Response& res) { handleOpenFolder(app, req, res); });
  return guardLocal([router](http::Request& req, http::Response& res) { (*router)(req, res); });
}

}  // namespace tv
