// Test support for the http unit: a server on a loopback port chosen by the system, a raw TCP
// client that sees the exact bytes of answers, the real curl binary, and temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/temp_dir.h"
#include "http/server.h"

namespace tv::http::test {

// A server on 127.0.0.1 (or addr) with a system-chosen port; stopped when destroyed.
class TestServer {
 public:
  explicit TestServer(Handler handler, std::string_view addr = "127.0.0.1", ServerSettings settings = {});
  explicit TestServer(Handler handler, ServerSettings settings)
      : TestServer(std::move(handler), "127.0.0.1", settings) {}
  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path) const;

 private:
  static Listener claim(std::string_view addr);
  Server server_;
};

struct Answer {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;  // the whole answer as received
  // The first value of a header ("" when absent), name compared without case.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// One TCP connection to the server, with blocking reads and writes. Each waits at most 30 s,
// a failure guard far above any real answer: past it the test fails with a message, as if the
// connection had ended.
class RawClient {
 public:
  // source: the local address to connect from ("" for the system's choice).
  explicit RawClient(std::uint16_t port, std::string_view host = "127.0.0.1", std::string_view source = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Reads one answer: headers, then a body of Content-Length bytes, or up to the end of the
  // connection when there is no length (none at all for HEAD, 1xx, 204 and 304).
  Answer read(bool head = false);
  // Reads exactly the bytes of text (for "100 Continue"); returns what was read.
  std::string readExactly(std::size_t n);
  // Everything until the server closes the connection.
  std::string readToEnd();
  // True when the server has closed the connection with nothing more to read.
  bool atEnd();
  // Whether the server has closed (or reset) the connection, waiting up to ms for it; what it
  // sent first is kept for read.
  bool closedWithin(int ms);

 private:
  bool fill();
  std::intptr_t fd_ = -1;  // a descriptor, or a SOCKET on Windows
  std::string pending_;
};

struct CurlResult {
  int exitCode = -1;
  Answer answer;  // status and headers of the last answer; body from the output file
};

// Runs the curl binary with args (plus -s -S, a header dump, an output file in dir, and a
// limit of 120 s on the whole transfer so that a server that never answers fails the test with
// curl's exit status 28 instead of hanging it).
CurlResult runCurl(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The tests' one temporary folder, by its short name here too.
using tv::test::TempDir;

std::string readAll(const std::filesystem::path& p);
void writeAll(const std::filesystem::path& p, std::string_view data);
// Bytes that differ from position to position, so a wrong offset shows.
std::string patternBytes(std::size_t n, unsigned seed = 1);

}  // namespace tv::http::test
