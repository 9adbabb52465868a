// The control API: the guard, the route table and the index route.
#include "app/routes.h"

#include "app/app.h"
#include "app/control_json.h"
#include "control_page.h"
#include "http/etag.h"
#include "http/router.h"

namespace tv {

bool localRequest(std::string_view hostHeader, std::string_view origin) {
  // Split "host:port"; anything that cannot be split (no port, a bare IPv6 address) has no host.
  std::string_view host;
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const auto close = hostHeader.find("]:");
    if (close != std::string_view::npos) host = hostHeader.substr(1, close - 1);
  } else if (const auto colon = hostHeader.rfind(':'); colon != std::string_view::npos &&
                                                       hostHeader.find(':') == colon) {
    host = hostHeader.substr(0, colon);
  }
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (!origin.empty() && origin != "http://" + std::string(hostHeader)) return false;
  return true;
}

http::Handler guardLocal(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    if (!localRequest(req.header("Host"), req.header("Origin"))) {
      (void)http::errorReply(res, 403, "forbidden");
      return;
    }
    next(req, res);
  };
}

http::Handler routes(App& app) {
  auto router = std::make_shared<http::Router>();
  router->add("GET /", [](http::Request& req, http::Response& res) {
    if (req.path() != "/") {
      (void)http::errorReply(res, 404, "404 page not found");
      return;
    }
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    (void)res.send(200, ui::controlPage());
  });
  router->add("GET /api/state", [&app](http::Request& req, http::Response& res) {
    // A page that has the current document gets only its tag back.
    const StateCache::Answer state = app.stateAnswer();
    res.setHeader("ETag", state.etag);
    if (http::noneMatchHits(req.header("If-None-Match"), state.etag)) {
      (void)res.send(304);
      return;
    }
    res.setHeader("Content-Type", "application/json");
    (void)res.send(200, *state.body);
  });
  router->add("POST /api/engine", [&app](http::Request& req, http::Response& res) { app.handleInstallEngine(req, res); });
  router->add("POST /api/upload", [&app](http::Request& req, http::Response& res) { app.handleUpload(req, res); });
  router->add("DELETE /api/upload", [&app](http::Request& req, http::Response& res) { app.handleCancelUpload(req, res); });
  router->add("POST /api/books", [&app](http::Request& req, http::Response& res) { app.handleAddBook(req, res); });
  router->add("POST /api/books/{id}/retry", [&app](http::Request& req, http::Response& res) {
    app.retry(std::string(req.param("id")));
    (void)res.send(204);
  });
  router->add("POST /api/books/{id}/stop", [&app](http::Request& req, http::Response& res) {
    app.stopSync(std::string(req.param("id")));
    (void)res.send(204);
  });
  router->add("DELETE /api/books/{id}", [&app](http::Request& req, http::Response& res) {
    app.removeBook(std::string(req.param("id")));
    (void)res.send(204);
  });
  router->add("POST /api/send", [&app](http::Request& req, http::Response& res) { app.handleSend(req, res); });
  return guardLocal([router](http::Request& req, http::Response& res) { (*router)(req, res); });
}

}  // namespace tv
