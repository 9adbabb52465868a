// The HTTP/1.1 server: a listening socket claimed first, served later.
//
// listen claims the port at once (so start-up can own 127.0.0.1:8766 before anything else and
// a second copy of the program fails to bind it: the socket takes SO_REUSEADDR only, never
// SO_REUSEPORT, and SO_EXCLUSIVEADDRUSE on Windows). serve then accepts connections and serves
// them request after request, calling the handler for each (see message.h for what a handler
// sees). A connection waiting for its client's next request holds no thread: it is parked in one
// waiter of the server, and a pool of worker threads serves the connections whose clients have
// sent something, a few threads for many busy connections, more as handlers block (see
// workers.h). Failures of the network library, and exceptions from the handler, never escape a
// thread: they end the connection (after a 500 when no answer has begun), or come back as errors
// from listen and serve.
//
// What a peer can hold is bounded (ServerSettings): connections in all and from one peer (an
// address; IPv6 addresses count by their /64, which one host can fill with addresses), fewer
// of them and a shorter idle time while no handler has trusted the connection, and places kept
// for trusted ones (past a cap, or when no thread can be made to serve it, a new connection is
// answered 503 and closed at once from the accepting thread); the size of a request's header
// (431); the time for a header to arrive in full and the idle time between requests (then the
// connection is closed without an answer). Reading a request's body and sending an answer have no time limit: a
// phone on slow Wi-Fi may take an hour over an audiobook.
//
// Threads: a Listener belongs to one thread until it is handed to serve or serveInBackground.
// The handler is called concurrently from the workers, for one connection on one worker at a
// time, and may block as long as it needs: the other connections are served meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/message.h"

namespace tv::http {

struct ServerSettings {
  std::size_t maxConnections = 256;
  // Every client of one peer together (an address, or an IPv6 /64: peerGroup; a browser opens a
  // few, a benchmark some dozens).
  std::size_t maxConnectionsPerPeer = 128;
  // From the connection, or from the first byte of a later request, to the header's end.
  std::chrono::milliseconds headerDeadline = std::chrono::seconds(30);
  // From the end of an answer to the first byte of the next request.
  std::chrono::milliseconds idleDeadline = std::chrono::seconds(60);
  // Request line and header fields together.
  std::size_t headerLimit = 64 * 1024;

  // A connection is untrusted until a handler calls Request::trustConnection for one of its
  // requests (the share server does when a request names a live share code). Untrusted
  // connections: at most this many from one peer (within maxConnectionsPerPeer),
  std::size_t maxUntrustedPerPeer = 128;
  // the shorter of this and idleDeadline between requests,
  std::chrono::milliseconds untrustedIdleDeadline = std::chrono::seconds(60);
  // and never the last this many places of maxConnections, which are kept for trusted
  // connections and for new ones from a peer that has a trusted connection open.
  std::size_t keptForTrusted = 0;
};

// The peer a connection from address counts under: an IPv4 address (also one mapped into
// IPv6) as itself, an IPv6 address as its /64 ("2001:db8:1:2::/64"); the text unchanged when it
// is no IP address.
std::string peerGroup(std::string_view address);

class Listener {
 public:
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The port really bound (the system's choice when 0 was asked).
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  friend Result<Listener> listen(std::string_view address, std::uint16_t port);
  friend Status serve(Listener&& listener, Handler handler, ServerSettings settings);
  friend class Server;
  std::unique_ptr<Impl> impl_;
};

// Listens on address:port. address "" (or "0.0.0.0" or "::") means every interface, IPv6 and
// IPv4 together where the system allows it; otherwise an IP address ("127.0.0.1", "::1").
// Port 0 lets the system choose. Errors read "listen tcp ADDRESS:PORT: REASON".
Result<Listener> listen(std::string_view address, std::uint16_t port);

// Serves until accepting fails for good; returns only with that error.
Status serve(Listener&& listener, Handler handler, ServerSettings settings = {});

// A server running on a thread of its own. Destroying it (or stop) closes the listener, ends
// every open connection (shutting its socket down) and joins every thread of the server, so
// neither the handler nor any other code of the server runs afterwards.
class Server {
 public:
  Server(Listener&& listener, Handler handler, ServerSettings settings = {});
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  std::uint16_t port() const;
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tv::http
