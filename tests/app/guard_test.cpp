/*
 * Checks which pairs of Host and Origin values localRequest admits, one table row for each pair
 * with the answer expected.
 */
#include <gtest/gtest.h>

#include "app/routes.h"

namespace tv {
namespace {

TEST(GuardLocal, HostAndOrigin) {
  struct Case {
    const char* host;
    const char* origin;
    bool admitted;
  } cases[] = {
      {"127.0.0.1:8766", "", true},
      {"localhost:8766", "", true},
      {"localhost:8766", "http://localhost:8766", true},
      {"127.0.0.1:8766", "http://127.0.0.1:8766", true},
      {"127.0.0.1", "", false},                                  // no port
      {"localhost", "", false},
      {"[::1]:8766", "", false},
      {"LOCALHOST:8766", "", false},                             // letter case counts
      {"attacker.example:8766", "", false},                      // DNS rebinding
      {"127.0.0.1.nip.io:8766", "", false},
      {"127.0.0.1:8766", "http://localhost:8766", false},        // Origin must repeat Host
      {"localhost:8766", "http://attacker.example", false},
      {"localhost:8766", "https://localhost:8766", false},
      {"localhost:8766", "null", false},
      {"", "", false},
      {"127.0.0.1:8766:1", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localRequest(c.host, c.origin), c.admitted) << "Host: " << c.host << " Origin: " << c.origin;
  }
}

}  // namespace
}  // namespace tv
