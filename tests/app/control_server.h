// A fixture for tests that speak to the real control API over a raw connection (exact headers):
// an App on an empty library in a temporary data folder, served on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/routes.h"
#include "http/support.h"
#include "support/in_netns.h"
#include "support/temp_dir.h"

namespace tv::test {

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inNetns()) GTEST_SKIP() << "opens sockets: run inside scripts/in-netns";
    auto lib = openLibrary(tmp / "library");
    ASSERT_TRUE(lib);
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", *lib, nullptr, nullptr, Engine{}, {}});
    server.emplace(routes(*app));
    host = "127.0.0.1:" + std::to_string(server->port());
  }

  // One request with the given header fields (each ending in CRLF) and its answer.
  http::test::Answer request(const std::string& method, const std::string& target, const std::string& fields) {
    http::test::RawClient c(server->port());
    c.send(method + " " + target + " HTTP/1.1\r\n" + fields + "\r\n");
    return c.read(method == "HEAD");
  }

  TempDir tmp;
  std::unique_ptr<App> app;
  std::optional<http::test::TestServer> server;
  std::string host;
};

}  // namespace tv::test
