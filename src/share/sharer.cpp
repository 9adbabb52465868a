#include "share/sharer.h"

#include <algorithm>
#include <chrono>

#include "base/json_read.h"
#include "http/content.h"
#include "http/url.h"
#include "platform/digest.h"
#include "share/pairs_document.h"

namespace tv {

namespace {

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kExpired = "this code has expired";
constexpr std::size_t kCodeBytes = 12;
// A delivery notice is a few dozen bytes; a larger body is not read and counts as unreadable.
constexpr std::size_t kMaxNoticeBytes = 64 * 1024;

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

void notFound(http::Response& res) { http::errorReply(res, 404, kNotFound); }

}  // namespace

std::vector<std::string_view> shareSegments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return http::splitAtSlashes(path);
}

Sharer::Sharer(std::shared_ptr<Library> lib, std::string computer)
    : lib_(std::move(lib)), computer_(std::move(computer)) {}

http::ServerSettings Sharer::serverSettings() {
  http::ServerSettings s;
  // A phone opens a handful of connections at once, each untrusted until its first request.
  s.maxUntrustedPerPeer = 16;
  s.untrustedIdleDeadline = std::chrono::seconds(5);
  s.keptForTrusted = s.maxConnections / 4;
  return s;
}

Status Sharer::start(http::ServerSettings settings) {
  if (server_) return fail("the share server is already running");
  auto listener = http::listen("", kPort);
  if (!listener) listener = http::listen("", 0);
  if (!listener) return fail(listener.error());
  port_ = listener->port();
  server_.emplace(
      std::move(*listener), [this](http::Request& req, http::Response& res) { serveHttp(req, res); }, settings);
  return {};
}

Result<std::string> Sharer::offer(std::vector<std::string> ids) {
  auto code = randomHex(kCodeBytes);
  if (!code) return code;
  auto list = std::make_shared<const std::vector<std::string>>(std::move(ids));
  MutexLock lock(mu_);
  offers_.insert_or_assign(*code, std::move(list));
  return code;
}

std::string joinHostPort(std::string_view host, int port) {
  const std::string p = std::to_string(port);
  return host.find(':') == std::string_view::npos ? std::string(host) + ":" + p : "[" + std::string(host) + "]:" + p;
}

std::string Sharer::url(std::string_view code, std::string_view ip) const {
  return "http://" + joinHostPort(ip, port_.load()) + "/t/" + std::string(code) + "/";
}

std::vector<Book> Sharer::available(const std::vector<std::string>& ids) const {
  std::vector<Book> books;
  for (const auto& id : ids) {
    auto b = lib_->get(id);
    if (b && b->synced()) books.push_back(std::move(*b));
  }
  return books;
}

void Sharer::serveHttp(http::Request& req, http::Response& res) {
  // The raw path is split here, not by a router: no cleaning and no redirects, so "//" is an
  // empty segment and "." or ".." are plain segments that name nothing.
  const auto segs = shareSegments(req.decodedPath());
  if (segs.size() < 3 || segs[0] != "t") return notFound(res);

  std::shared_ptr<const std::vector<std::string>> ids;
  {
    MutexLock lock(mu_);
    if (auto it = offers_.find(std::string(segs[1])); it != offers_.end()) ids = it->second;
  }
  if (!ids) {
    http::errorReply(res, 403, kExpired);
    return;
  }
  // Only a client given the code can name it: the connection is the phone's.
  req.trustConnection();
  // Looked up on every request, before the endpoint: books become available as their syncs
  // finish and disappear when they are removed.
  const std::vector<Book> books = available(*ids);

  const std::string_view endpoint = segs[2];
  const std::string_view method = req.method();
  if (endpoint == "pairs" && segs.size() == 3 && isGetOrHead(method)) return servePairs(res, books);
  if (endpoint == "file" && segs.size() == 4 && isGetOrHead(method)) return serveDigest(req, res, books, segs[3]);
  if (endpoint == "transcript" && segs.size() == 4 && isGetOrHead(method)) {
    return serveTranscript(req, res, books, segs[3]);
  }
  if (endpoint == "delivered" && method == "POST") {
    deliver(req, std::string(segs[1]), *ids);
    res.send(204);
    return;
  }
  notFound(res);
}

void Sharer::servePairs(http::Response& res, const std::vector<Book>& books) const {
  PairsDto doc{computer_, 1, {}};
  doc.pairs.reserve(books.size());
  for (const auto& b : books) doc.pairs.push_back(makePairDto(b));
  res.setHeader("Content-Type", "application/json");
  res.send(200, encodePairs(doc) + "\n");
}

void Sharer::serveDigest(http::Request& req, http::Response& res, const std::vector<Book>& books,
                         std::string_view digest) const {
  // A phone fetches the audio in many ranges: its file stays open until the library changes.
  const std::uint64_t epoch = lib_->generation();
  // Ebooks first: a digest that is one book's ebook and another's audio serves the ebook.
  for (const auto& b : books) {
    if (b.bookSha == digest) {
      return http::serveFile(req, res, lib_->bookPath(b), contentType(b.bookName), files_, digest, epoch);
    }
  }
  for (const auto& b : books) {
    if (b.audioSha == digest) {
      return http::serveFile(req, res, lib_->audioPath(b), contentType(b.audioName), files_, digest, epoch);
    }
  }
  notFound(res);
}

void Sharer::serveTranscript(http::Request& req, http::Response& res, const std::vector<Book>& books,
                             std::string_view name) const {
  if (name.ends_with(".json")) name.remove_suffix(5);
  for (const auto& b : books) {
    if (b.pairId == name) return http::serveFile(req, res, lib_->wordsPath(b), "application/json");
  }
  notFound(res);
}

void Sharer::deliver(http::Request& req, const std::string& code, const std::vector<std::string>& ids) {
  std::string pairId;
  if (auto body = req.readBody(kMaxNoticeBytes)) {
    if (auto doc = parseJson(*body); doc && doc->is_object()) {
      if (!readField(*doc, "pairId", pairId)) pairId.clear();
    }
  }
  // A code vouches only for the books filed under it.
  if (!onDeliver_ || pairId.empty() || std::find(ids.begin(), ids.end(), pairId) == ids.end()) return;
  onDeliver_(code, pairId);
}

}  // namespace tv
