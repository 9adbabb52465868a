/*
 * Drives an HTTP server from outside for the tests, through a raw socket client and through curl
 * run by the shell. Bytes from the socket gather in pending_, which fill appends to; the reading
 * methods take theirs from its front and leave the rest, so pipelined answers come out one read at
 * a time. Both clients turn a header block into an Answer through parseHead. Socket calls that
 * differ by platform sit behind helpers with the same signatures, and a socket travels as
 * std::intptr_t, with -1 for none.
 */
#include "http/support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tv::http::test {
namespace {

// The few socket calls that differ on Windows (Winsock), for the raw client.
#ifdef _WIN32
SOCKET native(std::intptr_t s) { return static_cast<SOCKET>(s); }
void closeSocket(std::intptr_t s) { ::closesocket(native(s)); }
std::intptr_t openSocket(int family) {
  // Winsock must be started before the first socket is made. The static initializer does it once
  // per process, and later calls reuse the result.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = ::socket(family, SOCK_STREAM, 0);
  // INVALID_SOCKET is an unsigned value, so it is mapped to -1 to let callers test for < 0 on
  // every platform.
  return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}
// Whether s has something to read (or has ended) within ms: >0 yes, 0 no, <0 an error.
int pollIn(std::intptr_t s, int ms) {
  WSAPOLLFD p{native(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms);
}
void setWaitLimit(std::intptr_t s, int seconds) {
  // Winsock takes these limits as a DWORD of milliseconds, not a timeval: 30 s becomes 30000.
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(native(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
// Sends the start of bytes: Winsock takes an int length, so at most 1 GiB a call.
long long sendSome(std::intptr_t s, std::string_view bytes) {
  return ::send(native(s), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
}
bool waitLimitPassed() { return ::WSAGetLastError() == WSAETIMEDOUT; }
#else
int native(std::intptr_t s) { return static_cast<int>(s); }  // a descriptor, from openSocket
void closeSocket(std::intptr_t s) { ::close(native(s)); }
std::intptr_t openSocket(int family) { return ::socket(family, SOCK_STREAM, 0); }
int pollIn(std::intptr_t s, int ms) {
  pollfd p{native(s), POLLIN, 0};
  return ::poll(&p, 1, ms);
}
void setWaitLimit(std::intptr_t s, int seconds) {
  const timeval limit{seconds, 0};
  ::setsockopt(native(s), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(native(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
// Sends the start of bytes.
long long sendSome(std::intptr_t s, std::string_view bytes) {
  // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
  // end the test process; with it the call just returns -1.
  return ::send(native(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}
// A blocking socket whose time limit runs out reports EAGAIN or EWOULDBLOCK. Ask straight after
// the failed call, before anything else can change errno.
bool waitLimitPassed() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif

// How long one read or write of the raw client may wait. Only a server that never answers
// (or never reads) comes near it: it turns a hang into a failure that says what was awaited.
constexpr int kWaitLimitSeconds = 30;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Status line and headers of one header block ("HTTP/1.1 200 OK\r\nA: b\r\n...").
void parseHead(std::string_view block, Answer& a) {
  std::size_t eol = block.find("\r\n");
  a.statusLine = std::string(block.substr(0, eol));
  // The code starts at offset 9, after "HTTP/1.1 ", and atoi stops at the space behind it. A line
  // too short to hold three digits there gives status 0.
  a.status = a.statusLine.size() >= 12 ? std::atoi(a.statusLine.c_str() + 9) : 0;
  a.headers.clear();
  // eol is the line break before the next header. In "HTTP/1.1 200 OK\r\nA: b\r\n" it is 15, then
  // 21, and 21 + 2 equals the size, which ends the loop.
  while (eol != std::string_view::npos && eol + 2 < block.size()) {
    const std::size_t start = eol + 2;
    eol = block.find("\r\n", start);
    const std::string_view line = block.substr(start, eol == std::string_view::npos ? eol : eol - start);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Repeated headers are all kept, in the order received, which is why header returns the first.
    a.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

}  // namespace

// --- TestServer ---

Listener TestServer::claim(std::string_view addr) {
  // Static, since it runs in the initializer list before server_ exists. Port 0 asks the system
  // for a free port, and a failed listen is thrown.
  auto l = listen(addr, 0);
  if (!l) throw std::runtime_error(l.error().text());
  return std::move(*l);
}

TestServer::TestServer(Handler handler, std::string_view addr, ServerSettings settings)
    : server_(claim(addr), std::move(handler), settings) {}

std::string TestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// --- Answer ---

std::string Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

// Tells an absent header from an empty one, for which header returns "" alike.
bool Answer::has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return true;
  }
  return false;
}

// --- RawClient ---

RawClient::RawClient(std::uint16_t port, std::string_view host, std::string_view source) {
  // A colon can only belong to an IPv6 address; IPv4 text has none.
  const bool v6 = host.find(':') != std::string_view::npos;
  fd_ = openSocket(v6 ? AF_INET6 : AF_INET);
  if (fd_ < 0) return;
  // Turns off Nagle's algorithm, so that a small write goes out at once even while earlier bytes
  // are unacknowledged.
  int one = 1;
  ::setsockopt(native(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  int rc = -1;
  const std::string h(host);
  // The local address must be bound before connecting. It is read as IPv4, and its port stays 0,
  // so the system picks one.
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr);
    if (::bind(native(fd_), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      closeSocket(fd_);
      fd_ = -1;
      return;
    }
  }
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    ::inet_pton(AF_INET6, h.c_str(), &sa.sin6_addr);
    rc = ::connect(native(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, h.c_str(), &sa.sin_addr);
    rc = ::connect(native(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // Back to -1, so that connected() is false and the destructor does not close the descriptor
  // again.
  if (rc != 0) {
    closeSocket(fd_);
    fd_ = -1;
    return;
  }
  // Set after connecting, so the limit covers reads and writes while the connect keeps the
  // system's own timeout.
  setWaitLimit(fd_, kWaitLimitSeconds);
}

RawClient::~RawClient() {
  if (fd_ >= 0) closeSocket(fd_);
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = sendSome(fd_, bytes);
    if (n < 0 && waitLimitPassed()) {
      ADD_FAILURE() << "the server took no bytes for " << kWaitLimitSeconds << " s";
    }
    // Any other error drops the remaining bytes without failing the test.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns false alike for a closed connection, an error and a passed time limit; only the last
// also records a test failure.
bool RawClient::fill() {
  char buf[65536];
  const auto n = ::recv(native(fd_), buf, sizeof buf, 0);
  if (n < 0 && waitLimitPassed()) {
    ADD_FAILURE() << "no bytes from the server for " << kWaitLimitSeconds << " s (" << pending_.size()
                  << " bytes received before)";
  }
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

Answer RawClient::read(bool head) {
  Answer a;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      // The connection ended inside the headers: status stays 0 and raw holds whatever came.
      a.raw = std::move(pending_);
      pending_.clear();
      return a;
    }
  }
  // end + 2 keeps the line break of the last header but leaves out the blank line.
  parseHead(std::string_view(pending_).substr(0, end + 2), a);
  a.raw = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  const bool noBody = head || a.status < 200 || a.status == 204 || a.status == 304;
  if (!noBody && a.has("Content-Length")) {
    const std::size_t len = std::stoull(a.header("Content-Length"));
    // If the connection ends early, the body is simply shorter than Content-Length.
    while (pending_.size() < len && fill()) {
    }
    a.body = pending_.substr(0, len);
    pending_.erase(0, a.body.size());
  } else if (!noBody) {
    a.body = readToEnd();
  }
  a.raw += a.body;
  return a;
}

std::string RawClient::readExactly(std::size_t n) {
  while (pending_.size() < n && fill()) {
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

std::string RawClient::readToEnd() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

// Bytes already received answer false without touching the socket. Bytes that fill reads here stay
// in pending_ for the next read.
bool RawClient::atEnd() { return pending_.empty() && !fill(); }

bool RawClient::closedWithin(int ms) {
  for (;;) {
    // The wait of ms starts anew after each batch of bytes. A socket that is readable but yields
    // nothing has been closed or reset.
    if (pollIn(fd_, ms) <= 0) return false;
    if (!fill()) return true;
  }
}

// --- curl ---

CurlResult runCurl(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  const auto headers = dir / "curl-headers.txt";
  const auto body = dir / "curl-body.bin";
  // Otherwise a run that fails before any answer would report the headers of the previous one.
  std::filesystem::remove(headers);
  std::string cmd = "curl -s -S --max-time 120 -D " + shellQuote(headers.string());
  bool hasOutput = false;
  for (const std::string& a : args) {
    // A caller's own -o keeps the body in that file, and answer.body stays empty.
    if (a == "-o") hasOutput = true;
    cmd += " " + shellQuote(a);
  }
  if (!hasOutput) {
    std::filesystem::remove(body);
    cmd += " -o " + shellQuote(body.string());
  }
  CurlResult r;
  const int status = std::system(cmd.c_str());
#ifdef _WIN32
  r.exitCode = status;
#else
  // POSIX returns a wait status here, from which the exit code must be taken; a shell ended by a
  // signal gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  const std::string dump = readAll(headers);
  // The last header block is the final answer (after any "100 Continue").
  std::size_t last = 0;
  // The first block has no newline before it, so last starts at 0. After "HTTP/1.1 100
  // Continue\r\n\r\n" the newline found is at 24 and the final block starts at 25.
  for (std::size_t at = dump.find("\nHTTP/"); at != std::string::npos; at = dump.find("\nHTTP/", at + 1)) {
    last = at + 1;
  }
  parseHead(std::string_view(dump).substr(last), r.answer);
  if (!hasOutput && std::filesystem::exists(body)) r.answer.body = readAll(body);
  return r;
}

// --- files ---

std::string readAll(const std::filesystem::path& p) {
  // Binary mode keeps line breaks untranslated on Windows. A file that cannot be opened reads as
  // "".
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string patternBytes(std::size_t n, unsigned seed) {
  // The generator is seeded with a fixed number, so the same n and seed give the same bytes on
  // every run.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

}  // namespace tv::http::test
