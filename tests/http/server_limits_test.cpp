// What a peer can hold of a server: connections (in all and from one address), header bytes,
// and time before a header arrives or between requests; and what it must still be allowed: a
// slow body, a slow reader of a long answer. Deadlines are short settings given by each test;
// nothing here asserts how long anything took.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "fakes/temp_dir.h"
#include "http/support.h"
#include "log/log.h"

namespace tv::http {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::TestServer;

const std::string kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

ServerSettings shortDeadlines() {
  ServerSettings s;
  s.headerDeadline = 200ms;
  s.idleDeadline = 300ms;
  return s;
}

void hello(Request&, Response& res) { res.send(200, "hello"); }

// A connection the server has taken in: it has answered one request on it.
void holdAnswered(RawClient& c) {
  c.send(kGet);
  ASSERT_EQ(c.read().body, "hello");
}

TEST(ServerLimits, HeaderAtTheLimitIsServed) {
  // Just under 64 KiB in all: a long Range header or cookie must still pass.
  TestServer server(hello);
  RawClient c(server.port());
  c.send("GET / HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(60 * 1024, 'v') + "\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
}

// Beast throws for a field over 64 KiB when the header limit lets it through; the peer still
// gets its 431.
TEST(ServerLimits, OversizedFieldUnderALargeLimitIsAnswered431) {
  ServerSettings s;
  s.headerLimit = 1 << 20;
  TestServer server(hello, s);
  const std::string big(70000, 'x');
  const struct {
    const char* name;
    std::string field;
  } rows[] = {{"value", "X: " + big}, {"name", big + ": x"}};
  for (const auto& row : rows) {
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: a\r\n" + row.field + "\r\n\r\n");
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 431) << row.name << "\n" << a.raw;
    EXPECT_EQ(a.body, "431 Request Header Fields Too Large\n") << row.name;
  }
}

// A header that never ends, or trickles in, is cut off at its deadline (counted from the
// connection, not from the last byte), without an answer.
TEST(ServerLimits, HeaderDeadline) {
  std::atomic<int> calls{0};
  TestServer server(
      [&](Request& req, Response& res) {
        ++calls;
        hello(req, res);
      },
      shortDeadlines());
  {
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: a\r\n");
    EXPECT_EQ(c.readToEnd(), "") << "silent after part of the header";
  }
  {
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: a\r\n");
    bool closed = false;
    // One byte every 20 ms: each read is quick, the header as a whole is not.
    for (int i = 0; i < 2000 && !closed; ++i) {
      c.send("X");
      closed = c.closedWithin(20);
    }
    EXPECT_TRUE(closed) << "a trickled header must not keep the connection";
  }
  {
    // On a kept connection the header deadline runs from the next request's first byte.
    RawClient c(server.port());
    holdAnswered(c);
    c.send("GET / HTTP/1.1\r\n");
    EXPECT_EQ(c.readToEnd(), "");
  }
  EXPECT_EQ(calls.load(), 1);
}

TEST(ServerLimits, IdleDeadline) {
  ServerSettings s;
  s.headerDeadline = 100ms;
  s.idleDeadline = 60s;
  TestServer quick(hello, shortDeadlines());
  TestServer patient(hello, s);
  {
    RawClient c(quick.port());
    holdAnswered(c);
    EXPECT_TRUE(c.atEnd()) << "an idle kept connection is closed";
  }
  {
    // Idle longer than the header deadline: the idle deadline is the one that counts.
    RawClient c(patient.port());
    holdAnswered(c);
    EXPECT_FALSE(c.closedWithin(500));
    holdAnswered(c);
  }
  {
    // Two requests in one send: the second is already there when the first is answered.
    RawClient c(quick.port());
    c.send(kGet + kGet);
    EXPECT_EQ(c.read().body, "hello");
    EXPECT_EQ(c.read().body, "hello");
  }
}

// Neither a body that arrives slowly nor a client that reads a long answer slowly is cut off.
TEST(ServerLimits, NoDeadlineOnBodiesOrAnswers) {
  // More than the socket buffers of both ends hold.
  const std::string big = test::patternBytes(32 << 20);
  TestServer server(
      [&](Request& req, Response& res) {
        if (req.method() == "POST") {
          auto body = req.readBody(100);
          res.send(200, body ? *body : body.error().text());
          return;
        }
        res.setHeader("Content-Length", std::to_string(big.size()));
        for (std::size_t at = 0; at < big.size(); at += 64 * 1024) {
          if (!res.write(std::string_view(big).substr(at, 64 * 1024))) return;
        }
      },
      shortDeadlines());
  {
    RawClient c(server.port());
    c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nslow");
    EXPECT_FALSE(c.closedWithin(1000)) << "a body in progress has no deadline";
    c.send(" body");
    c.send("!");
    EXPECT_EQ(c.read().body, "slow body!");
  }
  {
    RawClient c(server.port());
    c.send(kGet);
    // A reader that stalls: the answer fills the socket buffers and the server's writes wait.
    std::this_thread::sleep_for(1s);
    const test::Answer a = c.read();
    EXPECT_EQ(a.body.size(), big.size());
    EXPECT_TRUE(a.body == big);
  }
}

// Past the cap a connection is answered 503 and closed at once; a place that frees up is
// taken again.
TEST(ServerLimits, ConnectionCap) {
  ServerSettings s;
  s.maxConnections = 2;
  TestServer server(hello, s);
  auto a = std::make_unique<RawClient>(server.port());
  RawClient b(server.port());
  holdAnswered(*a);
  holdAnswered(b);

  RawClient refused(server.port());
  // Read before sending: the answer comes without any request.
  const test::Answer busy = refused.read();
  EXPECT_EQ(busy.status, 503) << busy.raw;
  EXPECT_EQ(busy.body, "503 Service Unavailable\n");
  EXPECT_EQ(busy.header("Connection"), "close");
  EXPECT_EQ(busy.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(refused.atEnd());

  a.reset();
  // The place is given back once the connection's thread has ended, a moment after the close.
  int status = 0;
  for (int i = 0; i < 10000 && status != 200; ++i) {
    RawClient again(server.port());
    again.send(kGet);
    status = again.read().status;
  }
  EXPECT_EQ(status, 200);
}

// One address cannot take every place: another peer is still served.
TEST(ServerLimits, PerPeerCap) {
  ServerSettings s;
  s.maxConnections = 10;
  s.maxConnectionsPerPeer = 2;
  TestServer server(hello, s);
  RawClient a(server.port(), "127.0.0.1", "127.0.0.2");
  RawClient b(server.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(a.connected());
  holdAnswered(a);
  holdAnswered(b);
  RawClient third(server.port(), "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(third.read().status, 503);
  RawClient other(server.port(), "127.0.0.1", "127.0.0.3");
  holdAnswered(other);
}

// A handler that trusts the connection of a request for /trusted, as the share server does for
// a request that names a live code.
void trustingHello(Request& req, Response& res) {
  if (req.path() == "/trusted") req.trustConnection();
  hello(req, res);
}

void holdTrusted(RawClient& c) {
  c.send("GET /trusted HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_EQ(c.read().body, "hello");
}

// Two addresses that hold every connection a stranger may cannot shut out a client that has
// proved itself, nor a new one: strangers get a few places per address and never the kept
// ones, which a peer with a trusted connection open may take for its next connections, and a
// newcomer takes a place from the address that holds the most.
TEST(ServerLimits, PlacesKeptForTrustedConnections) {
  ServerSettings s;
  s.maxConnections = 6;
  s.maxConnectionsPerPeer = 6;
  s.maxUntrustedPerPeer = 2;
  s.keptForTrusted = 2;
  TestServer server(trustingHello, s);
  RawClient phone(server.port(), "127.0.0.1", "127.0.0.4");
  ASSERT_TRUE(phone.connected());
  holdTrusted(phone);

  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", from));
      holdAnswered(*held.back());
    }
    RawClient more(server.port(), "127.0.0.1", from);
    EXPECT_EQ(more.read().status, 503) << "a third stranger's connection from " << from;
  }
  // The strangers' places are all taken: a new address takes the place of the oldest
  // connection of an address that holds two, and so does the next one; once every address
  // holds one, a newcomer gets none.
  RawClient stranger(server.port(), "127.0.0.1", "127.0.0.5");
  holdAnswered(stranger);
  EXPECT_TRUE(held[0]->atEnd()) << "127.0.0.2's oldest connection gave its place up";
  RawClient another(server.port(), "127.0.0.1", "127.0.0.6");
  holdAnswered(another);
  EXPECT_TRUE(held[2]->atEnd()) << "then 127.0.0.3's";
  holdAnswered(*held[1]);
  holdAnswered(*held[3]);
  RawClient refused(server.port(), "127.0.0.1", "127.0.0.7");
  EXPECT_EQ(refused.read().status, 503) << "no address holds more than the newcomer would";
  // The phone opens another connection in a kept place, and its first one still serves.
  RawClient phone2(server.port(), "127.0.0.1", "127.0.0.4");
  holdTrusted(phone2);
  holdTrusted(phone);
  RawClient full(server.port(), "127.0.0.1", "127.0.0.4");
  EXPECT_EQ(full.read().status, 503) << "the server holds its maximum";
}

// A connection that proves itself no longer counts against its address's cap for strangers.
TEST(ServerLimits, TrustedConnectionLeavesTheStrangersCap) {
  ServerSettings s;
  s.maxUntrustedPerPeer = 1;
  TestServer server(trustingHello, s);
  RawClient first(server.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(first.connected());
  holdAnswered(first);
  RawClient refused(server.port(), "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(refused.read().status, 503);
  holdTrusted(first);
  RawClient second(server.port(), "127.0.0.1", "127.0.0.2");
  holdAnswered(second);
}

// A stranger's idle connection is closed after its short idle deadline; a trusted one waits
// the ordinary one.
TEST(ServerLimits, UntrustedIdleDeadline) {
  ServerSettings s;
  s.idleDeadline = 60s;
  s.untrustedIdleDeadline = 200ms;
  TestServer server(trustingHello, s);
  {
    RawClient c(server.port());
    holdAnswered(c);
    EXPECT_TRUE(c.atEnd()) << "an idle stranger's connection is closed";
  }
  RawClient c(server.port());
  holdTrusted(c);
  EXPECT_FALSE(c.closedWithin(1000));
  holdAnswered(c);
  EXPECT_FALSE(c.closedWithin(500)) << "trusted for good, whatever it asks next";
  holdAnswered(c);
}

TEST(ServerLimits, PeerGroups) {
  const struct {
    const char* address;
    const char* group;
  } rows[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1234:5678", "fe80::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& row : rows) EXPECT_EQ(peerGroup(row.address), row.group) << row.address;
}

// Stop returns only once every connection's thread has ended, its thread-exit clean-up (where
// libraries such as OpenSSL release per-thread state) included.
TEST(ServerLimits, StopJoinsConnectionThreads) {
  static std::atomic<bool> stopReturned{false};
  static std::atomic<bool> threadGone{false};
  struct AtThreadExit {
    ~AtThreadExit() {
      // Gives a stop that does not wait the time to return first.
      for (int i = 0; i < 500 && !stopReturned; ++i) std::this_thread::sleep_for(1ms);
      threadGone = true;
    }
  };
  std::latch answered(1);
  {
    TestServer server([&](Request& req, Response& res) {
      thread_local AtThreadExit atExit;
      hello(req, res);
      answered.count_down();
    });
    RawClient c(server.port());
    c.send(kGet);
    const bool served = c.read().body == "hello";
    EXPECT_TRUE(served);
    if (served) answered.wait();  // counted down the moment after the answer went out
  }
  const bool gone = threadGone;
  stopReturned = true;
  EXPECT_TRUE(gone);
}

// A handler that throws: a 500 while nothing has gone out, the connection ended either way;
// the server lives on. Each fault is logged with the exception's text (and not the path, which
// on the share server holds the share code).
TEST(ServerLimits, HandlerFaults) {
  tv::test::TempDir tmp;
  setLog(std::make_shared<LogFile>(tmp / "log.txt"));
  struct Unset {
    ~Unset() { setLog(nullptr); }
  } unset;
  TestServer server([](Request& req, Response& res) {
    if (req.path() == "/late") {
      res.setHeader("Content-Length", "10");
      (void)res.write("part");
    }
    if (req.path() != "/") throw std::runtime_error("fault:\nthe disk");
    hello(req, res);
  });
  {
    RawClient c(server.port());
    c.send("GET /early HTTP/1.1\r\nHost: a\r\n\r\n");
    const test::Answer a = c.read();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "500 Internal Server Error\n");
    EXPECT_TRUE(c.atEnd());
  }
  {
    RawClient c(server.port());
    c.send("GET /late HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.readToEnd().find("500"), std::string::npos);
  }
  RawClient c(server.port());
  holdAnswered(c);
  const std::string log = tv::test::readText(tmp / "log.txt");
  EXPECT_NE(log.find(" http 500 answer to GET: fault:\\nthe disk\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" http an answer failed to GET: fault:\\nthe disk\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/early"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace tv::http
