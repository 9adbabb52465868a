// The one place that uses Boost.Beast and Boost.Asio: listening sockets, the accept loop, and
// the connection that parses requests and carries answers (detail::Wire), served by Workers
// and parked there between requests.
#include "base/text.h"
#include "base/thread.h"
#include "http/server.h"
#include "log/log.h"

#include "http/blanks.h"
#include "http/connections.h"
#include "http/workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/socket_options.h"
#include "platform/socket_waiter.h"

namespace tv::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Listener::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string label;  // "ADDRESS:PORT" as asked, for error texts
};

namespace {

// After an answer that ends the connection, what the client still sends is read and dropped
// up to this much, so that closing does not reset the connection before the client has read
// the answer.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::chrono::milliseconds kFirstAcceptRestartPause{500};
constexpr std::chrono::milliseconds kLastAcceptRestartPause{60000};
// How long a free worker beyond the few kept waits for a connection before it ends.
constexpr std::chrono::milliseconds kWorkerLinger{3000};

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// An answer's head and body, written in one call.
Status writeAnswer(tcp::socket& sock, std::string_view head, std::string_view body) {
  const std::array<asio::const_buffer, 2> pieces = {asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
  error_code ec;
  asio::write(sock, pieces, ec);
  if (ec) return fail("write: " + ec.message());
  return {};
}

// Beast's read_some for a parser, except that a read takes what the buffer has room for where
// Beast's stops at 64 KiB.
template <class Parser>
void readSomeWide(tcp::socket& sock, boost::beast::flat_buffer& buf, Parser& parser, error_code& ec) {
  ec = {};
  for (bool parse = buf.size() > 0;; parse = true) {
    if (parse) {
      buf.consume(parser.put(buf.data(), ec));
      if (ec != bhttp::error::need_more) return;
      ec = {};
    }
    const std::size_t room = std::max<std::size_t>(512, buf.capacity() - buf.size());
    buf.commit(sock.read_some(buf.prepare(room), ec));
    if (ec == asio::error::eof) {
      ec = {};
      if (!parser.got_some()) {
        ec = bhttp::error::end_of_stream;
        return;
      }
      parser.put_eof(ec);
      return;
    }
    if (ec) return;
  }
}

using Clock = Connections::Clock;

// How often deadlines are looked at: often enough for the shortest of them to fire on time
// give or take an eighth.
Clock::duration deadlineTick(const ServerSettings& s) {
  const auto shortest = std::min({s.headerDeadline, s.idleDeadline, s.untrustedIdleDeadline});
  return std::clamp<Clock::duration>(shortest / 8, std::chrono::milliseconds(10), std::chrono::seconds(1));
}

// The final coding of a request body must be chunked, applied once, or the body's end cannot
// be found: what follows would be taken for the next request.
bool acceptableTransferEncoding(const Fields& fields) {
  std::vector<std::string_view> codings;
  for (std::string_view value : fields.values("Transfer-Encoding")) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view coding = trimBlanks(value.substr(0, comma));
      if (!coding.empty()) codings.push_back(coding);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  if (codings.empty()) return !fields.has("Transfer-Encoding");
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (equalFoldAscii(codings[i], "chunked")) return false;
  }
  return equalFoldAscii(codings.back(), "chunked");
}

// The system's own socket (Asio's native handle is a class on Windows).
platform::NativeSocket native(tcp::socket::native_handle_type s) { return static_cast<platform::NativeSocket>(s); }

// Sockets are made inheritable by default; a tool the program starts must not keep the port
// (or a client's connection) open after the program ends.
void noInherit(tcp::socket::native_handle_type s) { platform::noInherit(native(s)); }

// One connection, from its admission to its close; owned by the Service, and served by one
// worker at a time (the one that took it from the waiter).
class Connection final : public detail::Wire {
 public:
  Connection(tcp::socket sock, Connections& connections, Connections::Deadline& deadline, Workers& workers,
             Connections::Id id, const ServerSettings& settings)
      : sock_(std::move(sock)),
        connections_(connections),
        deadline_(deadline),
        workers_(workers),
        id_(id),
        settings_(settings) {
    // Beast reads what the buffer has room for, 512 bytes when it has less: without room
    // reserved, an upload arrives in 512-byte reads, a quarter of the speed of 64 KiB ones.
    buf_.reserve(kHeaderRoom);
  }
  // Gives the place back before the socket closes (see Connections::close).
  ~Connection() override {
    workers_.forget(socket());
    connections_.close(id_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::NativeSocket socket() { return static_cast<platform::NativeSocket>(sock_.native_handle()); }
  Connections::Id id() const { return id_; }
  // The key the connection is parked under: the connection itself.
  Workers::Key key() const { return reinterpret_cast<std::uintptr_t>(this); }
  static Connection& ofKey(Workers::Key key) {
    return *reinterpret_cast<Connection*>(static_cast<std::uintptr_t>(key));
  }
  // Serves the requests the client has sent, the socket being readable; true when the
  // connection is to wait for the next one (park), false when it is to close.
  bool serveReady(const Handler& handler);
  // Parks the connection in the waiter under the idle deadline; false when it cannot be parked
  // (then it is to close). From the moment it is parked another worker may take it.
  bool park();

  Result<std::size_t> readBody(char* out, std::size_t n) override;
  bool bodyDone() const override { return parser_ && parser_->is_done(); }
  Status write(std::string_view head, std::string_view body) override;
  platform::FileSent sendFile(const platform::FileReader& file, std::uint64_t offset, std::uint64_t length) override {
    continueDue_ = false;
    wrote_ = true;
    return platform::sendFile(socket(), file.handle(), offset, length);
  }
  void trust() override {
    if (trusted_) return;
    trusted_ = true;
    connections_.trust(id_);
  }

 private:
  // One request and its answer; false when the connection is to end.
  bool serveOne(const Handler& handler, bool first);
  // Reads the next request's header, within the header deadline; false when the connection is
  // to end (answered where it can be).
  bool readHeader(bool first);
  // Answers a request that cannot be handled, then ends the connection.
  void refuse(int status, std::string_view message) {
    Response res(*this);
    errorReply(res, status, message);
    end();
  }
  void end();
  // Shrinks the read buffer back to kHeaderRoom after a body was read in large pieces.
  void roomForHeaders();
  void deadlineIn(std::chrono::milliseconds d) { connections_.setDeadline(deadline_, Clock::now() + d); }

  // Read buffer room between requests, and at most while a body is read.
  static constexpr std::size_t kHeaderRoom = 64 * 1024;
  static constexpr std::size_t kBodyRoom = 1 << 20;

  // Set by the worker that parks the connection once the arm has returned, taken by the next:
  // that worker owns the connection only once the last has let go of it (the system may hand
  // the wake over while the arm is still returning, and ThreadSanitizer sees neither).
  std::atomic<bool> handoff_{false};
  tcp::socket sock_;
  Connections& connections_;
  Connections::Deadline& deadline_;
  Workers& workers_;
  const Connections::Id id_;
  const ServerSettings& settings_;
  bool wrote_ = false;  // bytes of the current request's answer went out
  boost::beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  bool continueDue_ = false;  // the client waits for "100 Continue" before sending the body
  bool trusted_ = false;
  bool first_ = true;  // no request has been read yet
};

bool Connection::serveReady(const Handler& handler) {
  // The parking worker may not yet have stepped out of the arm that woke us.
  while (!handoff_.exchange(false, std::memory_order_acquire)) std::this_thread::yield();
  // A pipelined request already in the buffer is served at once; the waiter sees only the
  // socket.
  do {
    wrote_ = false;
    roomForHeaders();
    const bool first = first_;
    first_ = false;
    try {
      if (!serveOne(handler, first)) return false;
    } catch (...) {
      // A fault of ours (out of memory, a library's exception): answered while nothing of the
      // answer has gone out, and the connection ends either way.
      logEvent("http", std::string(wrote_ ? "a connection failed: " : "500 answer: ") + currentExceptionText());
      if (!wrote_) {
        try {
          refuse(500, "500 Internal Server Error");
        } catch (...) {
        }
      }
      return false;
    }
  } while (buf_.size() > 0);
  return true;
}

bool Connection::park() {
  // Before the first request the header's deadline runs from the connection (Connections::open).
  if (!first_) {
    deadlineIn(trusted_ ? settings_.idleDeadline : std::min(settings_.idleDeadline, settings_.untrustedIdleDeadline));
  }
  auto armed = workers_.arm(socket(), key());
  if (!armed) {
    logEvent("http", "a connection could not wait for its next request: " + armed.error().text());
    return false;
  }
  // The last touch of this worker: the next one may own the connection from here.
  handoff_.store(true, std::memory_order_release);
  return true;
}

bool Connection::readHeader(bool first) {
  error_code ec;
  // The first request's deadline runs from the connection (Connections::open).
  if (!first) deadlineIn(settings_.headerDeadline);
  try {
    // Beast's own limit holds only for the bytes of one read: fields parsed from earlier reads
    // are not counted. So the parsed bytes are counted here, read after read.
    for (std::size_t used = 0; !ec && !parser_->is_header_done();) {
      used += bhttp::read_some(sock_, buf_, *parser_, ec);
      if (!ec && used > settings_.headerLimit) ec = bhttp::error::header_limit;
    }
  } catch (const std::length_error&) {
    // Beast keeps field names and values under 64 KiB each and throws past that.
    ec = bhttp::error::header_limit;
  }
  connections_.setDeadline(deadline_, Connections::kNoDeadline);
  if (!ec) return true;
  // A parse error is the client's fault and gets an answer; a closed or broken connection (or
  // one whose deadline passed) gets none.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
    return false;
  }
  if (ec == bhttp::error::header_limit) {
    refuse(431, "431 Request Header Fields Too Large");
  } else {
    refuse(400, "400 Bad Request");
  }
  return false;
}

bool Connection::serveOne(const Handler& handler, bool first) {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(settings_.headerLimit, UINT32_MAX)));
  // boost::none is broken in Beast 1.74 (every body fails "body limit exceeded").
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  continueDue_ = false;
  if (!readHeader(first)) return false;

  auto& msg = parser_->get();
  RequestHead head;
  head.method = std::string(view(msg.method_string()));
  head.target = std::string(view(msg.target()));
  head.version = static_cast<int>(msg.version());
  for (const auto& field : msg) head.fields.add(view(field.name_string()), view(field.value()));

  if (head.version >= 11 && head.method != "CONNECT" && !head.fields.has("Host")) {
    refuse(400, "400 Bad Request: missing required Host header");
    return false;
  }
  if (head.fields.values("Host").size() > 1) {
    refuse(400, "400 Bad Request: too many Host headers");
    return false;
  }
  if (!acceptableTransferEncoding(head.fields)) {
    refuse(400, "400 Bad Request: unsupported transfer encoding");
    return false;
  }
  if (const std::string_view expect = head.fields.get("Expect"); !expect.empty()) {
    if (!equalFoldAscii(expect, "100-continue")) {
      refuse(417, "417 Expectation Failed");
      return false;
    }
    continueDue_ = head.version >= 11 && !parser_->is_done();
  }

  auto req = Request::make(std::move(head), this);
  if (!req) {
    refuse(400, "400 Bad Request: " + req.error().text());
    return false;
  }

  Response res(*this, *req);
  try {
    handler(*req, res);
  } catch (...) {
    // The path is left out: on the share server it holds the share code.
    const char* what = res.started() ? "an answer failed to " : "500 answer to ";
    logEvent("http", what + std::string(req->method()) + ": " + currentExceptionText());
    if (!res.started()) errorReply(res, 500, "500 Internal Server Error");
    end();
    return false;
  }
  if (!res.finish()) {
    end();
    return false;
  }
  return true;
}

Result<std::size_t> Connection::readBody(char* out, std::size_t n) {
  if (!parser_ || parser_->is_done()) return 0;
  error_code ec;
  if (continueDue_) {
    continueDue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(sock_, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) return fail("write: " + ec.message());
  }
  // A handler that takes the body in large pieces gets it in reads as large: an upload then
  // costs a sixteenth of the system calls. Given back after the request (roomForHeaders).
  if (const std::size_t want = std::min(n, kBodyRoom); buf_.capacity() < want) buf_.reserve(want);
  for (;;) {
    auto& body = parser_->get().body();
    body.data = out;
    body.size = n;
    body.more = true;
    readSomeWide(sock_, buf_, *parser_, ec);
    const std::size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    if (ec == bhttp::error::need_buffer) ec = {};
    // An error after some bytes comes back on the next call.
    if (got > 0) return got;
    if (ec == bhttp::error::partial_message) return fail("unexpected EOF");
    if (ec) return fail("read: " + ec.message());
    if (parser_->is_done()) return 0;
  }
}

Status Connection::write(std::string_view head, std::string_view body) {
  // Once the answer has begun, an interim "100 Continue" would come after it.
  continueDue_ = false;
  wrote_ = true;
  return writeAnswer(sock_, head, body);
}

void Connection::roomForHeaders() {
  if (buf_.capacity() <= kHeaderRoom) return;
  // What the client sent after the body stays, in a buffer of the usual size.
  boost::beast::flat_buffer smaller;
  smaller.reserve(std::max(kHeaderRoom, buf_.size()));
  smaller.commit(asio::buffer_copy(smaller.prepare(buf_.size()), buf_.data()));
  buf_ = std::move(smaller);
}

void Connection::end() {
  // A peer that keeps sending slowly must not hold the drain open.
  deadlineIn(settings_.headerDeadline);
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16 * 1024> sink;
  for (std::size_t drained = 0; !ec && drained < kDrainLimit;) {
    drained += sock_.read_some(asio::buffer(sink), ec);
  }
}

// What the accept loop, the workers and every connection of one server share. shutdown (which
// the destructor calls) ends and joins the workers, then closes the connections left, while
// the handler, the settings and the io_context of their sockets still exist.
struct Service {
  Service(std::shared_ptr<Listener::Impl> l, Handler h, const ServerSettings& s)
      : listener(std::move(l)),
        handler(std::move(h)),
        settings(s),
        connections({s.maxConnections, s.maxConnectionsPerPeer, s.maxUntrustedPerPeer, s.keptForTrusted},
                    deadlineTick(s)) {
    auto waiter = platform::SocketWaiter::open();
    if (!waiter) {
      noWorkers = waiter.error();
      return;
    }
    // One worker for each connection at most, and one free to take a parked one.
    workers = std::make_unique<Workers>(std::move(*waiter), s.maxConnections + 1, kWorkerLinger,
                                        [this](Workers::Key key) { serveReady(Connection::ofKey(key)); });
  }
  ~Service() { shutdown(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Takes an accepted connection in the place id (open in connections) and parks it for its
  // first request. Nothing escapes: a connection that cannot be parked is closed.
  void adopt(Connections::Id id, Connections::Deadline& deadline, tcp::socket& sock) EXCLUDES(mu);
  // A worker's serve: the connection's client has sent bytes (or gone).
  void serveReady(Connection& conn) EXCLUDES(mu);
  // Ends every connection and joins every worker; no code of the server runs afterwards.
  void shutdown() EXCLUDES(mu);
  // Removes the connection from open; the caller destroys it (which closes it).
  std::unique_ptr<Connection> remove(Connections::Id id) EXCLUDES(mu);

  std::shared_ptr<Listener::Impl> listener;
  const Handler handler;
  const ServerSettings settings;
  Connections connections;
  Mutex mu;  // guards open
  std::map<Connections::Id, std::unique_ptr<Connection>> open GUARDED_BY(mu);
  std::unique_ptr<Workers> workers;  // null when the system gave no waiter (noWorkers says why)
  Error noWorkers;
};

void Service::adopt(Connections::Id id, Connections::Deadline& deadline, tcp::socket& sock) {
  Connection* conn = nullptr;
  try {
    auto made = std::make_unique<Connection>(std::move(sock), connections, deadline, *workers, id, settings);
    conn = made.get();
    MutexLock lock(mu);
    open.emplace(id, std::move(made));
  } catch (...) {
    // Out of memory: the connection (made or not) is closed without an answer.
    logEvent("http", "a connection could not be taken: " + currentExceptionText());
    connections.close(id);
    return;
  }
  if (!conn->park()) remove(id).reset();
}

void Service::serveReady(Connection& conn) {
  if (conn.serveReady(handler) && conn.park()) return;
  remove(conn.id()).reset();
}

std::unique_ptr<Connection> Service::remove(Connections::Id id) {
  MutexLock lock(mu);
  const auto it = open.find(id);
  if (it == open.end()) return nullptr;
  std::unique_ptr<Connection> gone = std::move(it->second);
  open.erase(it);
  return gone;
}

void Service::shutdown() {
  connections.interruptAll();
  if (workers) workers->stop();
  std::map<Connections::Id, std::unique_ptr<Connection>> left;
  {
    MutexLock lock(mu);
    left.swap(open);
  }
  left.clear();
  connections.stop();
}

// The answer to a connection that gets no place (the server is full, or no worker could be
// made for it): a few bytes written without waiting, then the connection is closed.
class BusyWire final : public detail::Wire {
 public:
  explicit BusyWire(tcp::socket& sock) : sock_(sock) {}
  Result<std::size_t> readBody(char*, std::size_t) override { return 0; }
  bool bodyDone() const override { return true; }
  Status write(std::string_view head, std::string_view body) override { return writeAnswer(sock_, head, body); }

 private:
  tcp::socket& sock_;
};

void refuseBusy(tcp::socket& sock) {
  error_code ec;
  sock.non_blocking(true, ec);
  BusyWire wire(sock);
  Response res(wire);
  errorReply(res, 503, "503 Service Unavailable");
  sock.shutdown(tcp::socket::shutdown_send, ec);
  // What the client has sent already is read, so that closing does not reset the connection
  // under the answer; nothing more is waited for.
  std::array<char, 4096> sink;
  for (int i = 0; i < 16 && !ec; ++i) sock.read_some(asio::buffer(sink), ec);
  sock.close(ec);
}

std::string groupOf(asio::ip::address addr) {
  error_code ec;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v4()) return addr.to_string(ec);
  auto bytes = addr.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string(ec) + "/64";
}

// The peer group of the connection's remote address.
std::string peerOf(const tcp::socket& sock) {
  error_code ec;
  const auto addr = sock.remote_endpoint(ec).address();
  if (ec) return {};
  return groupOf(addr);
}

bool transientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::interrupted || ec == asio::error::try_again || ec == asio::error::would_block ||
         ec == asio::error::timed_out;
}

Status acceptLoop(Service& service) {
  Listener::Impl& listener = *service.listener;
  if (!service.workers) return fail(service.noWorkers);
  std::chrono::milliseconds backoff{0};
  for (;;) {
    try {
      tcp::socket sock(listener.ioc);
      error_code ec;
      listener.acceptor.accept(sock, ec);
      if (service.connections.stopping()) return {};
      if (ec) {
        if (!transientAcceptError(ec)) return fail("accept tcp " + listener.label + ": " + ec.message());
        // Out of descriptors or the like: wait a little longer each time, as the condition
        // passes only when other connections end.
        backoff =
            std::min(std::chrono::milliseconds(1000), backoff.count() ? backoff * 2 : std::chrono::milliseconds(5));
        std::this_thread::sleep_for(backoff);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      noInherit(sock.native_handle());
      sock.set_option(tcp::no_delay(true), ec);
      const auto id = service.connections.admit(peerOf(sock));
      if (!id) {
        refuseBusy(sock);
        continue;
      }
      // Someone must take the connection when it becomes ready: the first worker, and the watcher
      // that starts more while none is free.
      if (auto free = service.workers->ready(); !free) {
        service.connections.close(*id);
        refuseBusy(sock);
        continue;
      }
      const platform::NativeSocket native = tv::http::native(sock.native_handle());
      auto opened = service.connections.open(
          *id, [native, &workers = *service.workers] { workers.shutDown(native); },
          Clock::now() + service.settings.headerDeadline);
      if (!opened) {
        refuseBusy(sock);
        continue;
      }
      service.adopt(*id, **opened, sock);
    } catch (const std::exception& e) {
      return fail("accept tcp " + listener.label + ": " + e.what());
    }
  }
}

// Opens, configures, binds and starts listening; the failed step names the error.
Status bindAndListen(Listener::Impl& impl, const tcp::endpoint& ep, bool dualStack, error_code& ec) {
  auto failed = [&](const char* step) {
    error_code ignored;
    impl.acceptor.close(ignored);
    return fail("listen tcp " + impl.label + ": " + step + ": " + ec.message());
  };
  impl.acceptor.open(ep.protocol(), ec);
  if (ec) return failed("socket");
  noInherit(impl.acceptor.native_handle());
  if (dualStack) {
    impl.acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return failed("setsockopt");
  }
  if (const std::error_code claimed = platform::claimPort(native(impl.acceptor.native_handle()))) {
    ec.assign(claimed.value(), boost::system::system_category());
    return failed("setsockopt");
  }
  impl.acceptor.bind(ep, ec);
  if (ec) return failed("bind");
  impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return {};
}

}  // namespace

std::string peerGroup(std::string_view address) {
  error_code ec;
  const auto addr = asio::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : groupOf(addr);
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const {
  error_code ec;
  return impl_ ? impl_->acceptor.local_endpoint(ec).port() : 0;
}

Result<Listener> listen(std::string_view address, std::uint16_t port) {
  std::string host(address);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string label =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  try {
    auto impl = std::make_unique<Listener::Impl>();
    impl->label = label;
    error_code ec;
    if (host.empty() || host == "0.0.0.0" || host == "::") {
      // One IPv6 socket that also takes IPv4 (as mapped addresses) covers every interface; a
      // system without IPv6 gets an IPv4 socket. A port in use is an answer, not a reason to
      // try the other family.
      auto v6 = bindAndListen(*impl, tcp::endpoint(asio::ip::address_v6::any(), port), true, ec);
      if (v6) return Listener(std::move(impl));
      if (ec == asio::error::address_in_use || ec == asio::error::access_denied) return fail(v6.error());
      if (auto v4 = bindAndListen(*impl, tcp::endpoint(asio::ip::address_v4::any(), port), false, ec); !v4) {
        return fail(v4.error());
      }
      return Listener(std::move(impl));
    }
    const auto ip = asio::ip::make_address(host, ec);
    if (ec) return fail("listen tcp " + label + ": invalid IP address");
    if (auto s = bindAndListen(*impl, tcp::endpoint(ip, port), false, ec); !s) return fail(s.error());
    return Listener(std::move(impl));
  } catch (const std::exception& e) {
    return fail("listen tcp " + label + ": " + e.what());
  }
}

Status serve(Listener&& listener, Handler handler, ServerSettings settings) {
  std::shared_ptr<Listener::Impl> impl = std::move(listener.impl_);
  if (!impl) return fail("serve: no listener");
  Service service(std::move(impl), std::move(handler), settings);
  return acceptLoop(service);
}

namespace {

// Serves until stop. An accept loop that ends for good (the listening socket failed) is logged
// and started again after a pause, longer each time, so that the port keeps taking connections
// when the fault passes.
void acceptUntilStopped(Service& service, std::stop_token stop) {
  std::chrono::milliseconds pause{kFirstAcceptRestartPause};
  for (;;) {
    const Status served = acceptLoop(service);
    if (served || service.connections.stopping() || stop.stop_requested()) return;
    logError(served.error().text() + "; accepting again in " + std::to_string(pause.count()) + " ms");
    pauseFor(stop, pause);
    if (stop.stop_requested()) return;
    pause = std::min(pause * 2, kLastAcceptRestartPause);
  }
}

}  // namespace

struct Server::State {
  std::unique_ptr<Service> service;
  tcp::endpoint wake;  // where a connection reaches the listener, to wake its accept
  std::uint16_t port = 0;
  std::stop_source stop;  // cuts a pause between accept loops short
  std::thread thread;
};

Server::Server(Listener&& listener, Handler handler, ServerSettings settings) : state_(std::make_shared<State>()) {
  if (!listener.impl_) return;  // a moved-from Listener: nothing to serve
  state_->service = std::make_unique<Service>(std::move(listener.impl_), std::move(handler), settings);
  error_code ec;
  tcp::endpoint local = state_->service->listener->acceptor.local_endpoint(ec);
  state_->port = local.port();
  if (local.address().is_unspecified()) {
    // The v6 socket takes IPv4 too; the v4 loopback exists everywhere.
    local.address(asio::ip::address_v4::loopback());
  }
  state_->wake = local;
  state_->thread = std::thread(
      [service = state_->service.get(), stop = state_->stop.get_token()] { acceptUntilStopped(*service, stop); });
}

Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Server::~Server() { stop(); }

std::uint16_t Server::port() const { return state_ ? state_->port : 0; }

void Server::stop() {
  if (!state_ || !state_->thread.joinable()) return;
  Service& service = *state_->service;
  service.connections.interruptAll();
  state_->stop.request_stop();
  try {
    tcp::socket poke(service.listener->ioc);
    error_code ec;
    poke.connect(state_->wake, ec);
  } catch (...) {
  }
  state_->thread.join();
  error_code ec;
  service.listener->acceptor.close(ec);  // the port is free again
  service.shutdown();
}

}  // namespace tv::http
