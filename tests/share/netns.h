// Keeping tests that multicast away from real interfaces and from each other.
//
// Such tests run only inside scripts/in-netns (which sets TAVRUNE_IN_NETNS=1), so that nobody
// multicasts on real interfaces by running a test binary directly. Inside it, each of them
// moves into a network namespace of its own, set up as scripts/in-netns sets up its one
// (loopback up, multicast on, a route for 224.0.0.0/4), because CTest runs tests side by side:
// without that, one test's responder would announce phones to another test's browser, and to
// the program that end-to-end tests start.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "support/in_netns.h"

namespace tv::test {

// Moves the calling thread, and the threads and processes it starts from now on, into a new
// network namespace with only loopback. Call it before any socket or thread of the test exists.
inline ::testing::AssertionResult isolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    return ::testing::AssertionFailure() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
  }
  const int rc =
      std::system("PATH=$PATH:/usr/sbin:/sbin; set -e; ip link set lo up; ip link set lo multicast on;"
                  " ip route add 224.0.0.0/4 dev lo; ip -6 route add ff00::/8 dev lo table local 2>/dev/null || true");
  if (rc != 0) return ::testing::AssertionFailure() << "setting up loopback failed: " << rc;
  return ::testing::AssertionSuccess();
}

}  // namespace tv::test

// Skips the test outside scripts/in-netns; inside, gives it a network namespace of its own.
#define TV_PRIVATE_NETWORK()                   \
  do {                                         \
    TV_REQUIRE_NETNS();                        \
    ASSERT_TRUE(::tv::test::isolateNetwork()); \
  } while (0)
