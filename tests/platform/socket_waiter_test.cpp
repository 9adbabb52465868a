// The socket waiter over real loopback TCP sockets: which happenings make an armed socket
// ready, that each arm hands its key to one wait only, and that close ends every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/socket_options.h"
#include "platform/socket_waiter.h"
#include "platform/tcp_pair.h"
#include "support/wait_for.h"

namespace tv::platform {
namespace {

using test::TcpPair;
using Kind = SocketWaiter::Woken::Kind;
using std::chrono::milliseconds;

// A wait that is to find nothing: long enough for a ready socket to show on a loaded machine.
constexpr milliseconds kQuiet{200};
// A wait that is to find something: a guard far above any real wake.
constexpr milliseconds kGuard{30000};

std::unique_ptr<SocketWaiter> openWaiter() {
  auto w = SocketWaiter::open();
  EXPECT_TRUE(w) << w.error().text();
  return w ? std::move(*w) : nullptr;
}

TEST(SocketWaiter, WhatMakesAnArmedSocketReady) {
  struct Row {
    const char* name;
    std::function<void(TcpPair&, SocketWaiter&)> then;  // after the receiver is armed
    bool ready;
  };
  const Row rows[] = {
      {"nothing happens", [](TcpPair&, SocketWaiter&) {}, false},
      {"bytes arrive", [](TcpPair& p, SocketWaiter&) { p.send("GET"); }, true},
      {"the peer closes",
       [](TcpPair& p, SocketWaiter&) {
         test::closeSock(p.sender);
         p.sender = socket(AF_INET, SOCK_STREAM, 0);
       },
       true},
      // How a deadline wakes a parked connection.
      {"shut down here", [](TcpPair& p, SocketWaiter& w) { w.shutDown(p.receiving()); }, true},
      {"forgotten, then bytes arrive",
       [](TcpPair& p, SocketWaiter& w) {
         w.forget(p.receiving());
         p.send("GET");
       },
       false},
  };
  for (const Row& row : rows) {
    auto waiter = openWaiter();
    ASSERT_TRUE(waiter) << row.name;
    TcpPair pair;
    ASSERT_TRUE(waiter->arm(pair.receiving(), 42)) << row.name;
    row.then(pair, *waiter);
    const auto woken = waiter->wait(row.ready ? kGuard : kQuiet);
    if (row.ready) {
      EXPECT_EQ(woken.kind, Kind::kReady) << row.name;
      EXPECT_EQ(woken.key, 42u) << row.name;
    } else {
      EXPECT_EQ(woken.kind, Kind::kTimedOut) << row.name;
    }
    waiter->forget(pair.receiving());
  }
}

// Bytes already there when the socket is armed count as well.
TEST(SocketWaiter, BytesBeforeTheArm) {
  auto waiter = openWaiter();
  ASSERT_TRUE(waiter);
  TcpPair pair;
  pair.send("GET");
  ASSERT_TRUE(waiter->arm(pair.receiving(), 7));
  const auto woken = waiter->wait(kGuard);
  EXPECT_EQ(woken.kind, Kind::kReady);
  EXPECT_EQ(woken.key, 7u);
  waiter->forget(pair.receiving());
}

// Once its key is out, a socket is not watched until it is armed again, however many bytes
// come; armed again, it is ready at once for the bytes still unread. Two sockets keep their
// own keys.
TEST(SocketWaiter, EachArmWakesOnce) {
  auto waiter = openWaiter();
  ASSERT_TRUE(waiter);
  TcpPair a;
  TcpPair b;
  ASSERT_TRUE(waiter->arm(a.receiving(), 1));
  ASSERT_TRUE(waiter->arm(b.receiving(), 2));
  a.send("one");
  auto woken = waiter->wait(kGuard);
  EXPECT_EQ(woken.kind, Kind::kReady);
  EXPECT_EQ(woken.key, 1u);
  a.send("two");
  EXPECT_EQ(waiter->wait(kQuiet).kind, Kind::kTimedOut) << "a woke twice for one arm";
  ASSERT_TRUE(waiter->arm(a.receiving(), 1));
  woken = waiter->wait(kGuard);
  EXPECT_EQ(woken.kind, Kind::kReady);
  EXPECT_EQ(woken.key, 1u);
  b.send("three");
  woken = waiter->wait(kGuard);
  EXPECT_EQ(woken.kind, Kind::kReady);
  EXPECT_EQ(woken.key, 2u);
  waiter->forget(a.receiving());
  waiter->forget(b.receiving());
}

// Several threads waiting together: a ready socket goes to one of them, and close ends the
// waits of all, those blocked and those to come. pending says whether a ready socket waits
// for a taker.
TEST(SocketWaiter, ManyWaitersOneTakerThenClose) {
  auto waiter = openWaiter();
  ASSERT_TRUE(waiter);
  TcpPair pair;
  EXPECT_FALSE(waiter->pending()) << "nothing armed";
  ASSERT_TRUE(waiter->arm(pair.receiving(), 5));
  pair.send("GET");
  ASSERT_TRUE(tv::test::waitFor([&] { return waiter->pending(); })) << "the ready socket never showed as pending";

  std::atomic<int> taken{0};
  std::atomic<int> closed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        const auto woken = waiter->wait(kGuard);
        if (woken.kind == Kind::kClosed) break;
        if (woken.kind == Kind::kReady) ++taken;
      }
      ++closed;
    });
  }
  ASSERT_TRUE(tv::test::waitFor([&] { return taken.load() == 1; })) << "no waiter took the ready socket";
  EXPECT_FALSE(waiter->pending()) << "taken, yet pending";
  pair.send("more");  // not armed again: no one may take it
  EXPECT_FALSE(tv::test::waitFor([&] { return taken.load() > 1; }, kQuiet)) << "a second waiter took the same arm";
  waiter->close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(closed.load(), 4);
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(waiter->wait(kGuard).kind, Kind::kClosed) << "a wait after close";
  waiter->forget(pair.receiving());
}

}  // namespace
}  // namespace tv::platform
