// The server and the request/answer objects, seen from a raw TCP client (exact bytes) and from
// real curl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>
#include <vector>

#include "http/date.h"
#include "http/support.h"
#include "platform/digest.h"

namespace tv::http {
namespace {

// The handlers here discard the Status of their answers: a failed answer shows in what the
// client receives.

using test::RawClient;
using test::TestServer;

TEST(ErrorReply, Bytes) {
  TestServer server([](Request&, Response& res) {
    res.setHeader("Content-Type", "application/json");  // replaced by the error reply
    errorReply(res, 404, "404 page not found");
  });
  RawClient c(server.port());
  c.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer a = c.read();
  const std::regex form("HTTP/1\\.1 404 Not Found\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "X-Content-Type-Options: nosniff\r\n"
                        "Content-Length: 19\r\n"
                        "Date: ([^\r]*)\r\n"
                        "\r\n"
                        "404 page not found\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a.raw, m, form)) << a.raw;
  EXPECT_TRUE(parseHttpDate(m[1].str())) << m[1];
}

// Whether a connection is kept, by protocol version and Connection header.
TEST(Server, KeepAlive) {
  struct Row {
    const char* name;
    const char* request;
    const char* connectionHeader;  // of the answer; "" for none
    bool kept;
  };
  const Row rows[] = {
      {"1.1 default", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "", true},
      {"1.1 close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "close", false},
      {"1.0 default", "GET / HTTP/1.0\r\n\r\n", "close", false},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", true},
  };
  TestServer server([](Request&, Response& res) { res.send(200, "hi"); });
  for (const Row& row : rows) {
    RawClient c(server.port());
    c.send(row.request);
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 200) << row.name;
    EXPECT_EQ(a.body, "hi") << row.name;
    EXPECT_TRUE(a.has("Date")) << row.name;
    EXPECT_EQ(a.header("Connection"), row.connectionHeader) << row.name;
    if (row.kept) {
      c.send(row.request);
      EXPECT_EQ(c.read().body, "hi") << row.name << ": second request";
    } else {
      EXPECT_TRUE(c.atEnd()) << row.name;
    }
  }
}

// A body the handler did not read must never be parsed as the next request.
TEST(Server, UnreadBodyClosesConnection) {
  std::atomic<int> calls{0};
  TestServer server([&](Request& req, Response& res) {
    ++calls;
    if (req.method() == "PUT") {
      auto body = req.readBody(1 << 20);
      res.send(200, body ? *body : "error");
      return;
    }
    res.send(403, "no");
  });
  const std::string smuggled = "GET /evil HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post =
      "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;

  RawClient c(server.port());
  c.send(post);
  const test::Answer a = c.read();
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_TRUE(c.atEnd());
  EXPECT_EQ(calls.load(), 1);

  // Read to its end, the same body leaves the connection open for the next request.
  RawClient d(server.port());
  d.send("PUT /up HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled);
  const test::Answer b = d.read();
  EXPECT_EQ(b.body, smuggled);
  EXPECT_FALSE(b.has("Connection"));
  d.send("GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(d.read().status, 403);
}

TEST(Server, ExpectContinue) {
  TestServer server([](Request& req, Response& res) {
    if (req.path() == "/refuse") {
      res.send(413, "too big");
      return;
    }
    if (req.path() == "/late") {
      res.send(200, "early");
      char buf[8];
      (void)req.readSome(buf, sizeof buf);
      return;
    }
    auto body = req.readBody(100);
    res.send(200, body ? *body : body.error().text());
  });
  {
    RawClient c(server.port());
    c.send("POST /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // The client sends the body only after the interim answer, as curl does.
    EXPECT_EQ(c.readExactly(interim.size()), interim);
    c.send("hello");
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello");
  }
  {
    // An answer already begun is not followed by "100 Continue" when the handler reads after.
    RawClient c(server.port());
    c.send("POST /late HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const test::Answer a = c.read();
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "early");
    // Having waited in vain, a client sends the body anyway (curl does after a second).
    c.send("hello");
    EXPECT_TRUE(c.atEnd());
  }
  {
    // Refused before reading: no "100 Continue", and the connection ends, so the client never
    // has to send the body.
    RawClient c(server.port());
    c.send("POST /refuse HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_TRUE(c.atEnd());
  }
}

TEST(Server, ReadBodyLimit) {
  TestServer server([](Request& req, Response& res) {
    auto body = req.readBody(req.path() == "/max" ? std::numeric_limits<std::size_t>::max() : 10);
    if (!body && isBodyTooLarge(body.error())) {
      errorReply(res, 413, "too large");
      return;
    }
    res.send(200, body ? *body : body.error().text());
  });
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } rows[] = {
      {"declared length over", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n01234567890", 413,
       "too large\n"},
      {"chunked over",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n", 413,
       "too large\n"},
      {"exactly the limit", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789", 200, "0123456789"},
      {"no limit", "POST /max HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n01234567890", 200, "01234567890"},
      {"chunked within",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200,
       "abcde"},
  };
  for (const auto& row : rows) {
    RawClient c(server.port());
    c.send(row.request);
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, row.status) << row.name;
    EXPECT_EQ(a.body, row.body) << row.name;
  }
}

// count fields of about size bytes each.
std::string manyFields(int count, std::size_t size) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
  return out;
}

// A POST whose body, taken as the next request, would reach the handler.
std::string smuggle(const std::string& field) {
  return "POST / HTTP/1.1\r\nHost: a\r\n" + field + "\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
}

// Requests that cannot be handled are answered and the connection ends.
TEST(Server, MalformedRequests) {
  std::atomic<int> calls{0};
  TestServer server([&](Request&, Response& res) {
    ++calls;
    res.send(200);
  });
  const struct {
    const char* name;
    std::string request;
    int status;
  } rows[] = {
      {"garbage", "garbage\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"not a path", "GET abc HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"unknown expectation", "POST / HTTP/1.1\r\nHost: a\r\nExpect: later\r\nContent-Length: 1\r\n\r\nx", 417},
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(1100000, 'x') + "\r\n\r\n", 431},
      {"one field over 64 KiB", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(66000, 'x') + "\r\n\r\n", 431},
      {"a name over 64 KiB", "GET / HTTP/1.1\r\nHost: a\r\n" + std::string(66000, 'n') + ": x\r\n\r\n", 431},
      {"fields over 64 KiB together", "GET / HTTP/1.1\r\nHost: a\r\n" + manyFields(100, 700) + "\r\n", 431},
      {"target over 64 KiB", "GET /" + std::string(66000, 't') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      // A body whose end cannot be found would be read as the next request.
      {"gzip coding", smuggle("Transfer-Encoding: gzip"), 400},
      {"identity coding", smuggle("Transfer-Encoding: identity"), 400},
      {"chunked then gzip", smuggle("Transfer-Encoding: chunked, gzip"), 400},
      {"xchunked", smuggle("Transfer-Encoding: xchunked"), 400},
      {"chunked twice", smuggle("Transfer-Encoding: chunked, chunked"), 400},
      {"chunked, then gzip in a second field", smuggle("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip"), 400},
      {"empty coding", smuggle("Transfer-Encoding: "), 400},
  };
  for (const auto& row : rows) {
    RawClient c(server.port());
    c.send(row.request);
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, row.status) << row.name << "\n" << a.raw;
    EXPECT_EQ(a.header("Connection"), "close") << row.name;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << row.name;
    EXPECT_TRUE(c.atEnd()) << row.name;
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(Server, HeadDropsBodyKeepsHeaders) {
  TestServer server([](Request&, Response& res) {
    res.setHeader("Content-Type", "text/plain");
    res.send(200, "hello");
  });
  RawClient c(server.port());
  c.send("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer a = c.read(/*head=*/true);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Length"), "5");
  EXPECT_EQ(a.header("Content-Type"), "text/plain");
  // Had the body gone out, it would sit in front of the next answer.
  c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer b = c.read();
  EXPECT_EQ(b.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(b.body, "hello");
}

// Without Content-Length a streamed body ends with the connection.
TEST(Server, StreamWithoutLengthEndsConnection) {
  TestServer server([](Request&, Response& res) {
    (void)res.writeHeader(200);
    (void)res.write("part one, ");
    (void)res.write("part two");
  });
  RawClient c(server.port());
  c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer a = c.read();
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_EQ(a.body, "part one, part two");
}

TEST(Server, RequestAccessors) {
  TestServer server([](Request& req, Response& res) {
    std::string out = std::string(req.method()) + "|" + std::string(req.path()) + "|" + req.decodedPath() + "|" +
                      std::string(req.rawQuery()) + "|" + req.query("q").value_or("<none>") + "|" +
                      req.query("missing").value_or("<none>") + "|" + std::string(req.header("x-TEST"));
    res.send(200, out);
  });
  RawClient c(server.port());
  c.send("GET /a%20b/c%2Fd?x=1&q=two+words%21&q=second HTTP/1.1\r\nHost: a\r\nX-Test: yes\r\n\r\n");
  EXPECT_EQ(c.read().body, "GET|/a%20b/c%2Fd|/a b/c/d|x=1&q=two+words%21&q=second|two words!|<none>|yes");
}

// A real client uploading past Beast's default body limit, with "Expect: 100-continue".
TEST(Server, LargeUploadWithCurl) {
  test::TempDir dir;
  const std::string data = test::patternBytes(3 * 1024 * 1024 + 17);
  test::writeAll(dir.path() / "up.bin", data);
  TestServer server([](Request& req, Response& res) {
    std::string all;
    char buf[8192];
    for (;;) {
      auto n = req.readSome(buf, sizeof buf);
      if (!n) return errorReply(res, 500, n.error().text());
      if (*n == 0) break;
      all.append(buf, *n);
    }
    res.send(200, sha256Hex(all));
  });
  const auto r = test::runCurl({"-T", (dir.path() / "up.bin").string(), server.url("/upload")}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.answer.status, 200);
  EXPECT_EQ(r.answer.body, sha256Hex(data));
}

// A body taken in large pieces is read in large pieces; what the client sent after it (the next
// request, pipelined) survives the read buffer shrinking back between requests.
TEST(Server, LargePiecesOfABodyThenAPipelinedRequest) {
  const std::string data = test::patternBytes(5 * 1024 * 1024 + 3);
  TestServer server([](Request& req, Response& res) {
    if (req.method() == "GET") return res.send(200, "next " + std::string(req.path()));
    std::string all;
    std::vector<char> buf(1 << 20);
    for (;;) {
      auto n = req.readSome(buf.data(), buf.size());
      if (!n) return errorReply(res, 500, n.error().text());
      if (*n == 0) break;
      all.append(buf.data(), *n);
    }
    res.send(200, sha256Hex(all));
  });
  for (const bool chunked : {false, true}) {
    const char* row = chunked ? "chunked" : "Content-Length";
    std::string request = "POST /up HTTP/1.1\r\nHost: a\r\n";
    if (chunked) {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < data.size(); at += 3'000'000) {
        const std::string piece = data.substr(at, 3'000'000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
      }
      request += "0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data;
    }
    request += "GET /after HTTP/1.1\r\nHost: a\r\n\r\n";
    RawClient c(server.port());
    c.send(request);  // the server reads all of it before it answers
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 200) << row;
    EXPECT_EQ(a.body, sha256Hex(data)) << row;
    EXPECT_EQ(c.read().body, "next /after") << row;
  }
}

// A slow request must not hold up others: each connection has a thread of its own. (Were
// they served one by one, the first handler would wait in vain; it gives up after 30 s, so that
// the fault shows as an answer rather than a hang.)
TEST(Server, ConnectionsRunConcurrently) {
  std::mutex mu;  // guards arrived
  std::condition_variable cv;
  int arrived = 0;
  TestServer server([&](Request&, Response& res) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    const bool both = cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; });
    lock.unlock();
    res.send(200, both ? "together" : "alone");
  });
  RawClient a(server.port());
  RawClient b(server.port());
  a.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  b.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(a.read().body, "together");
  EXPECT_EQ(b.read().body, "together");
}

// Stopping a server ends the connections it holds open, idle ones included.
TEST(Server, StopEndsOpenConnections) {
  auto l = listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  Server server(std::move(*l), [](Request&, Response& res) { res.send(200, "x"); });
  RawClient idle(server.port());
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(idle.read().body, "x");
  server.stop();
  EXPECT_TRUE(idle.atEnd());
  RawClient late(server.port());
  EXPECT_FALSE(late.connected());
}

TEST(Listen, SecondListenOnSamePortFails) {
  auto first = listen("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_NE(first->port(), 0);
  auto second = listen("127.0.0.1", first->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(first->port()) + ": bind: Address already in use");
  // Every interface includes 127.0.0.1, so that port is taken there too.
  EXPECT_FALSE(listen("", first->port()));
  EXPECT_FALSE(listen("nonsense", 0));
}

// A tool started while the server runs must not inherit the listening socket: it would keep
// the port taken after the program ends.
TEST(Listen, ChildrenDoNotInheritTheSocket) {
  test::TempDir dir;
  // The sockets a child of this process holds (the test's surroundings may pass some down).
  auto childSockets = [&] {
    const auto out = dir.path() / "fds.txt";
    const std::string cmd =
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done 2>/dev/null | grep -c socket: > '" + out.string() + "'";
    (void)std::system(cmd.c_str());
    return test::readAll(out);
  };
  const std::string before = childSockets();
  auto l = listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  EXPECT_EQ(childSockets(), before);
}

TEST(Listen, AllInterfacesTakesBothFamilies) {
  TestServer server([](Request&, Response& res) { res.send(200, "up"); }, "");
  {
    RawClient c(server.port(), "127.0.0.1");
    ASSERT_TRUE(c.connected());
    c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.read().body, "up");
  }
  RawClient v6(server.port(), "::1");
  if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  v6.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(v6.read().body, "up");
}

}  // namespace
}  // namespace tv::http
