// The HTTP/1.1 server: a listening socket claimed first, served later.
//
// listen claims the port at once (so start-up can own 127.0.0.1:8766 before anything else and
// a second copy of the program fails to bind it: the socket takes SO_REUSEADDR only, never
// SO_REUSEPORT, and SO_EXCLUSIVEADDRUSE on Windows). serve then accepts connections and runs
// each on a thread of its own, request after request, calling the handler for each (see
// message.h for what a handler sees). There are no read, write or idle time-outs. Failures of
// the network library never escape as exceptions: they end the connection, or come back as
// errors from listen and serve.
//
// Threads: a Listener belongs to one thread until it is handed to serve or serveInBackground.
// The handler is called concurrently from every connection's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "http/message.h"

namespace tv::http {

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
  friend Status serve(Listener&& listener, Handler handler);
  friend class Server;
  std::unique_ptr<Impl> impl_;
};

// Listens on address:port. address "" (or "0.0.0.0" or "::") means every interface, IPv6 and
// IPv4 together where the system allows it; otherwise an IP address ("127.0.0.1", "::1").
// Port 0 lets the system choose. Errors read "listen tcp ADDRESS:PORT: REASON".
Result<Listener> listen(std::string_view address, std::uint16_t port);

// Serves until accepting fails for good; returns only with that error.
Status serve(Listener&& listener, Handler handler);

// A server running on a thread of its own. Destroying it (or stop) closes the listener, ends
// every open connection and waits until their threads are done, so the handler is not called
// afterwards.
class Server {
 public:
  Server(Listener&& listener, Handler handler);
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
