// Sharer: the share server, the program's second HTTP server and the only way books leave the
// PC. Each send files the chosen pair ids under a fresh random code (offer); a phone given the
// URL with that code (url, sayHello) fetches from /t/CODE/... the pairs document, the ebook and
// audio files (by SHA-256 digest) and the word lists (by pair id) of the offered books that
// still exist in the library and are synced, and may post a delivery notice. Nothing else on
// the PC can be reached: files are found by digest or pair id, never by path.
//
// Contract: made once by start-up (std::make_shared), then start before any other call; there is
// no stop (destroying the Sharer ends the server, which only tests do). Offers last until the
// process ends. The library is consulted anew on every request, so an offer shows a book once
// its sync finishes and stops showing it once it is removed.
//
// Threads: offer, url, sayHello, computer() and port() may be called from any thread (the
// control API's). serveHttp runs on the share server's worker threads, in parallel. mu_
// guards offers_ only and is never held while the library is called, so it is never held
// together with the library lock. The delivery callback runs on a request thread with no lock
// held; install it before start.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "http/message.h"
#include "http/open_files.h"
#include "http/server.h"
#include "library/library.h"

namespace tv {

class Sharer {
 public:
  static constexpr std::uint16_t kPort = 8765;

  // A Sharer with no offers, no delivery callback and no port yet.
  Sharer(std::shared_ptr<Library> lib, std::string computer);
  Sharer(const Sharer&) = delete;
  Sharer& operator=(const Sharer&) = delete;

  // How the share server holds connections. A connection with a request that names a live code
  // is the phone's and is trusted (http::ServerSettings); any other is a stranger's, held to a
  // few per address, a few seconds between requests and never the places kept for the phone,
  // so LAN hosts holding open all the connections they may cannot keep the phone out.
  static http::ServerSettings serverSettings();

  // Listens on every interface on port 8765, or on a port the system chooses when 8765 cannot
  // be bound, and serves on a background thread. Fails only when neither can be bound.
  Status start(http::ServerSettings settings = serverSettings());

  // Files ids (order and repeats kept, never changed afterwards) under a new code of 24
  // lower-case hex digits and returns the code.
  Result<std::string> offer(std::vector<std::string> ids) EXCLUDES(mu_);

  // "http://IP:PORT/t/CODE/", the IP in brackets when it is an IPv6 address.
  std::string url(std::string_view code, std::string_view ip) const;

  // How long a hello may take as a whole (connect, send, the answer's head), unless
  // setHelloTimeout says otherwise.
  static constexpr std::chrono::milliseconds kHelloTimeout{10000};
  // Set it before any sayHello; tests shorten it.
  void setHelloTimeout(std::chrono::milliseconds timeout) { helloTimeout_ = timeout; }

  // Tells the phone at host:port about the offer under code: POSTs the hello to
  // http://HOST:PORT/hello within the hello time-out. Success only when the phone answers 202;
  // otherwise "NAME answered STATUS" or "couldn't reach NAME: REASON". Blocks the caller.
  Status sayHello(std::string_view name, std::string_view host, int port, std::string_view code) const;

  // The handler of every request the share server receives.
  void serveHttp(http::Request& req, http::Response& res) EXCLUDES(mu_);

  // Called with the offer's code and the pair id of each delivery notice that names a book of
  // that offer (a notice naming another book counts for nothing).
  using OnDeliver = std::function<void(const std::string& code, const std::string& pairId)>;
  void setOnDeliver(OnDeliver onDeliver) { onDeliver_ = std::move(onDeliver); }

  const std::string& computer() const { return computer_; }
  // The port the server really listens on; 0 before start.
  int port() const { return port_.load(); }

 private:
  // The offered books that exist and are synced, in the offer's order.
  std::vector<Book> available(const std::vector<std::string>& ids) const;
  void servePairs(http::Response& res, const std::vector<Book>& books) const;
  void serveDigest(http::Request& req, http::Response& res, const std::vector<Book>& books,
                   std::string_view digest) const;
  void serveTranscript(http::Request& req, http::Response& res, const std::vector<Book>& books,
                       std::string_view name) const;
  void deliver(http::Request& req, const std::string& code, const std::vector<std::string>& ids);

  const std::shared_ptr<Library> lib_;
  const std::string computer_;
  std::atomic<int> port_{0};
  OnDeliver onDeliver_;
  std::chrono::milliseconds helloTimeout_ = kHelloTimeout;

  mutable http::OpenFiles files_;  // the files of recent downloads (thread-safe on its own)

  Mutex mu_;  // guards offers_
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> offers_ GUARDED_BY(mu_);

  std::optional<http::Server> server_;  // last: it stops first, before the state it serves
};

// host + ":" + port, or "[" + host + "]:" + port when host is an IPv6 address (holds a ":").
std::string joinHostPort(std::string_view host, int port);

// The raw path split as the share protocol reads it: leading and trailing "/" removed, then
// split at every "/", an empty text between two slashes counting as a segment.
std::vector<std::string_view> shareSegments(std::string_view path);

}  // namespace tv
