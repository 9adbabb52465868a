// Whether this test process runs inside scripts/in-netns (which sets TAVRUNE_IN_NETNS=1). Tests
// that start servers, the program or multicast skip outside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tv::test {

inline bool inNetns() {
  const char* v = std::getenv("TAVRUNE_IN_NETNS");
  return v && std::string_view(v) == "1";
}

}  // namespace tv::test

// Skips the test outside scripts/in-netns.
#define TV_REQUIRE_NETNS()                                                           \
  do {                                                                               \
    if (!::tv::test::inNetns()) GTEST_SKIP() << "runs only inside scripts/in-netns"; \
  } while (0)
