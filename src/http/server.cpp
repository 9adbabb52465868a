// The one place that uses Boost.Beast and Boost.Asio: listening sockets, the accept loop, and
// the connection that parses requests and carries answers (detail::Wire).
#include "base/text.h"
#include "http/server.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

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

// 1 MB, as common servers allow: a Range header listing many parts can be long.
constexpr std::uint32_t kHeaderLimit = 1 << 20;
// After an answer that ends the connection, what the client still sends is read and dropped
// up to this much, so that closing does not reset the connection before the client has read
// the answer.
constexpr std::size_t kDrainLimit = 256 * 1024;

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }


// The open connections of one server, so that stopping it can end them.
struct Registry {
  std::mutex mu;  // guards sockets, count and stopping
  std::condition_variable changed;
  std::set<tcp::socket::native_handle_type> sockets;
  std::size_t count = 0;  // connection threads started and not yet done
  bool stopping = false;
};

// Sockets are made inheritable by default; a tool the program starts must not keep the port
// (or a client's connection) open after the program ends.
void noInherit(tcp::socket::native_handle_type s) {
#ifdef _WIN32
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
}

void shutdownNative(tcp::socket::native_handle_type s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

class Connection final : public detail::Wire {
 public:
  explicit Connection(tcp::socket sock) : sock_(std::move(sock)) {}

  void run(const Handler& handler);

  Result<std::size_t> readBody(char* out, std::size_t n) override;
  bool bodyDone() const override { return parser_ && parser_->is_done(); }
  Status write(std::string_view head, std::string_view body) override;
  platform::FileSent sendFile(const platform::FileReader& file, std::uint64_t offset, std::uint64_t length) override {
    continueDue_ = false;
    return platform::sendFile(static_cast<platform::NativeSocket>(sock_.native_handle()), file.handle(), offset,
                              length);
  }

 private:
  // Answers a request that cannot be handled, then ends the connection.
  void refuse(int status, std::string_view message) {
    Response res(*this);
    (void)errorReply(res, status, message);  // failure: the connection closes
    end();
  }
  void end();

  tcp::socket sock_;
  boost::beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  bool continueDue_ = false;  // the client waits for "100 Continue" before sending the body
};

void Connection::run(const Handler& handler) {
  // Beast reads what the buffer has room for, 512 bytes when it has less: without room
  // reserved, an upload arrives in 512-byte reads, a quarter of the speed of 64 KiB ones.
  buf_.reserve(64 * 1024);
  for (;;) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // boost::none is broken in Beast 1.74 (every body fails "body limit exceeded").
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    continueDue_ = false;

    error_code ec;
    bhttp::read_header(sock_, buf_, *parser_, ec);
    if (ec) {
      // A parse error is the client's fault and gets an answer; a closed or broken connection
      // gets none.
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
          ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
        return;
      }
      if (ec == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
      return refuse(400, "400 Bad Request");
    }

    auto& msg = parser_->get();
    RequestHead head;
    head.method = std::string(view(msg.method_string()));
    head.target = std::string(view(msg.target()));
    head.version = static_cast<int>(msg.version());
    for (const auto& field : msg) head.fields.add(view(field.name_string()), view(field.value()));

    if (head.version >= 11 && head.method != "CONNECT" && !head.fields.has("Host")) {
      return refuse(400, "400 Bad Request: missing required Host header");
    }
    if (head.fields.values("Host").size() > 1) return refuse(400, "400 Bad Request: too many Host headers");
    if (const std::string_view expect = head.fields.get("Expect"); !expect.empty()) {
      if (!equalFoldAscii(expect, "100-continue")) return refuse(417, "417 Expectation Failed");
      continueDue_ = head.version >= 11 && !parser_->is_done();
    }

    auto req = Request::make(std::move(head), this);
    if (!req) return refuse(400, "400 Bad Request: " + req.error().text());

    Response res(*this, *req);
    try {
      handler(*req, res);
    } catch (...) {
      // A failed answer closes the connection.
      if (!res.started()) (void)errorReply(res, 500, "500 Internal Server Error");
      return end();
    }
    if (!res.finish()) return end();
  }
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
  for (;;) {
    auto& body = parser_->get().body();
    body.data = out;
    body.size = n;
    body.more = true;
    bhttp::read_some(sock_, buf_, *parser_, ec);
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
  const std::array<asio::const_buffer, 2> pieces = {asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
  error_code ec;
  asio::write(sock_, pieces, ec);
  if (ec) return fail("write: " + ec.message());
  return {};
}

void Connection::end() {
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16 * 1024> sink;
  for (std::size_t drained = 0; !ec && drained < kDrainLimit;) {
    drained += sock_.read_some(asio::buffer(sink), ec);
  }
}

// Everything a connection's thread owns; members are destroyed in reverse order, so the socket
// goes before the io_context it belongs to.
struct ConnectionJob {
  std::shared_ptr<Listener::Impl> listener;
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<Registry> registry;
  std::optional<tcp::socket> sock;

  void operator()() {
    const auto native = sock->native_handle();
    bool stopped = false;
    {
      std::lock_guard lock(registry->mu);
      stopped = registry->stopping;
      if (!stopped) registry->sockets.insert(native);
    }
    if (!stopped) {
      try {
        Connection conn(std::move(*sock));
        // Leaves the registry before conn closes the socket, so stop never shuts down a
        // descriptor that the system has handed out again.
        struct Unregister {
          Registry& registry;
          tcp::socket::native_handle_type native;
          ~Unregister() {
            std::lock_guard lock(registry.mu);
            registry.sockets.erase(native);
          }
        } unregister{*registry, native};
        conn.run(*handler);
      } catch (...) {
        // The connection is gone either way; nothing may escape the thread.
      }
    }
    sock.reset();
    std::lock_guard lock(registry->mu);
    --registry->count;
    registry->changed.notify_all();
  }
};

bool transientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec == asio::error::timed_out;
}

Status acceptLoop(const std::shared_ptr<Listener::Impl>& listener, const std::shared_ptr<const Handler>& handler,
                  const std::shared_ptr<Registry>& registry) {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    try {
      tcp::socket sock(listener->ioc);
      error_code ec;
      listener->acceptor.accept(sock, ec);
      {
        std::lock_guard lock(registry->mu);
        if (registry->stopping) return {};
        if (!ec) ++registry->count;
      }
      if (ec) {
        if (!transientAcceptError(ec)) return fail("accept tcp " + listener->label + ": " + ec.message());
        // Out of descriptors or the like: wait a little longer each time, as the condition
        // passes only when other connections end.
        backoff = std::min(std::chrono::milliseconds(1000), backoff.count() ? backoff * 2 : std::chrono::milliseconds(5));
        std::this_thread::sleep_for(backoff);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      noInherit(sock.native_handle());
      sock.set_option(tcp::no_delay(true), ec);
      ConnectionJob job{listener, handler, registry, std::move(sock)};
      try {
        std::thread(std::move(job)).detach();
      } catch (...) {
        std::lock_guard lock(registry->mu);
        --registry->count;
        registry->changed.notify_all();
      }
    } catch (const std::exception& e) {
      return fail("accept tcp " + listener->label + ": " + e.what());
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
#ifdef _WIN32
  // SO_REUSEADDR on Windows would let another socket take the port from us.
  using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  impl.acceptor.set_option(exclusive_address_use(true), ec);
#else
  // Lets a restarted program bind at once past connections in TIME_WAIT; never SO_REUSEPORT,
  // which would let a second copy bind the same port.
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (ec) return failed("setsockopt");
  impl.acceptor.bind(ep, ec);
  if (ec) return failed("bind");
  impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return {};
}

}  // namespace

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

Status serve(Listener&& listener, Handler handler) {
  std::shared_ptr<Listener::Impl> impl = std::move(listener.impl_);
  if (!impl) return fail("serve: no listener");
  return acceptLoop(impl, std::make_shared<const Handler>(std::move(handler)), std::make_shared<Registry>());
}

struct Server::State {
  std::shared_ptr<Listener::Impl> listener;
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  tcp::endpoint wake;  // where a connection reaches the listener, to wake its accept
  std::uint16_t port = 0;
  std::thread thread;
};

Server::Server(Listener&& listener, Handler handler) : state_(std::make_shared<State>()) {
  state_->listener = std::move(listener.impl_);
  if (!state_->listener) return;  // a moved-from Listener: nothing to serve
  error_code ec;
  tcp::endpoint local = state_->listener->acceptor.local_endpoint(ec);
  state_->port = local.port();
  if (local.address().is_unspecified()) {
    // The v6 socket takes IPv4 too; the v4 loopback exists everywhere.
    local.address(asio::ip::address_v4::loopback());
  }
  state_->wake = local;
  state_->thread = std::thread([listener = state_->listener, registry = state_->registry,
                                handler = std::make_shared<const Handler>(std::move(handler))] {
    // Serving ends only with stop or a lasting accept failure; neither needs a report here.
    (void)acceptLoop(listener, handler, registry);
  });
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
  Registry& reg = *state_->registry;
  {
    std::lock_guard lock(reg.mu);
    reg.stopping = true;
    for (const auto s : reg.sockets) shutdownNative(s);
  }
  try {
    tcp::socket poke(state_->listener->ioc);
    error_code ec;
    poke.connect(state_->wake, ec);
  } catch (...) {
  }
  state_->thread.join();
  error_code ec;
  state_->listener->acceptor.close(ec);  // the port is free again
  std::unique_lock lock(reg.mu);
  reg.changed.wait(lock, [&] { return reg.count == 0; });
}

}  // namespace tv::http
