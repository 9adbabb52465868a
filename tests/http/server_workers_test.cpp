// How the server's workers share connections: a connection waiting for its client holds no
// thread, a parked connection wakes for the requests its client sends (pipelined ones too), and
// handlers that block for long never keep another connection waiting. Threads are counted in
// /proc/self/task.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/support.h"

namespace tv::http {
namespace {

using test::RawClient;
using test::TestServer;

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

void echoPath(Request& req, Response& res) { (void)res.send(200, std::string(req.path())); }

// Requests that come together in one write, first or after the connection has waited parked,
// are each answered, in order, on the one connection.
TEST(ServerWorkers, PipelinedRequestsWakeAParkedConnection) {
  TestServer server(echoPath);
  RawClient c(server.port());
  c.send(get("/a") + get("/b") + get("/c"));
  EXPECT_EQ(c.read().body, "/a");
  EXPECT_EQ(c.read().body, "/b");
  EXPECT_EQ(c.read().body, "/c");
  // Answered and read: the connection waits parked now, and the next write wakes it.
  for (int round = 0; round < 3; ++round) {
    c.send(get("/d") + get("/e"));
    EXPECT_EQ(c.read().body, "/d") << "round " << round;
    EXPECT_EQ(c.read().body, "/e") << "round " << round;
  }
}

// Handlers blocked for as long as a slow phone's download takes, on several connections at
// once, keep neither a new connection nor a parked one waiting. (Were they served by the
// blocked workers, the fast answers would come only when the slow handlers give up, 30 s on.)
TEST(ServerWorkers, SlowHandlersDelayNoOtherConnection) {
  constexpr int kSlow = 4;
  std::mutex mu;  // guards blocked and released
  std::condition_variable cv;
  int blocked = 0;
  bool released = false;
  TestServer server([&](Request& req, Response& res) {
    std::unique_lock lock(mu);
    if (req.path() == "/slow") {
      ++blocked;
      cv.notify_all();
      const bool freed = cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
      lock.unlock();
      (void)res.send(200, freed ? "released" : "gave up");
      return;
    }
    const bool whileBlocked = blocked == kSlow && !released;
    lock.unlock();
    (void)res.send(200, whileBlocked ? "while blocked" : "late");
  });
  RawClient parked(server.port());
  parked.send(get("/fast"));
  EXPECT_EQ(parked.read().body, "late") << "nothing is blocked yet";

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    slow.back()->send(get("/slow"));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocked == kSlow; }))
        << "the slow handlers never all began";
  }
  RawClient fresh(server.port());
  fresh.send(get("/fast"));
  EXPECT_EQ(fresh.read().body, "while blocked") << "a new connection";
  parked.send(get("/fast"));
  EXPECT_EQ(parked.read().body, "while blocked") << "a parked connection";
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& c : slow) EXPECT_EQ(c->read().body, "released");
}

// Connections kept open between requests, and ones that have sent nothing yet, hold no thread
// each (a thread per connection would add one for each of them).
TEST(ServerWorkers, IdleConnectionsHoldNoThreads) {
  constexpr std::size_t kEach = 60;  // twice as many and one more stay within a peer's 128
  TestServer server(echoPath);
  {
    RawClient warm(server.port());
    warm.send(get("/warm"));
    ASSERT_EQ(warm.read().body, "/warm");
  }
  const std::size_t before = threadCount();
  std::vector<std::unique_ptr<RawClient>> kept;
  for (std::size_t i = 0; i < kEach; ++i) {
    kept.push_back(std::make_unique<RawClient>(server.port()));
    kept.back()->send(get("/" + std::to_string(i)));
    ASSERT_EQ(kept.back()->read().body, "/" + std::to_string(i));
  }
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < kEach; ++i) silent.push_back(std::make_unique<RawClient>(server.port()));
  // Connections are accepted in turn: once this one is answered, the silent ones are taken.
  RawClient last(server.port());
  last.send(get("/last"));
  ASSERT_EQ(last.read().body, "/last");
  const std::size_t during = threadCount();
  EXPECT_LT(during, before + kEach / 4) << before << " threads before, " << during << " with " << 2 * kEach
                                        << " idle connections";
  // Every one of them is still served.
  for (auto& c : silent) c->send(get("/late"));
  for (auto& c : silent) EXPECT_EQ(c->read().body, "/late");
  for (auto& c : kept) c->send(get("/again"));
  for (auto& c : kept) EXPECT_EQ(c->read().body, "/again");
}

}  // namespace
}  // namespace tv::http
