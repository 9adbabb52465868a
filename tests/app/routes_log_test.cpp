// "GET /api/log" on the real control API: the log as plain text, old file first, behind the
// same guard as every other route.
#include <gtest/gtest.h>

#include "control_server.h"
#include "log/log.h"

namespace tv {
namespace {

class LogRoute : public test::ControlServerTest {
 protected:
  void TearDown() override { setLog(nullptr); }
  http::test::Answer request(const std::string& method, const std::string& fields) {
    return ControlServerTest::request(method, "/api/log", fields);
  }
};

TEST_F(LogRoute, AnswersTheOldFileThenTheCurrentOne) {
  const Time at{1767225600, 0, 0};
  const std::size_t len = logLine(at, "sync", "line 1").size();
  auto log = std::make_shared<LogFile>(tmp / "log.txt", 2 * len);
  setLog(log);
  log->write(at, "sync", "line 1");
  log->write(at, "sync", "line 2");
  log->write(at, "intake", "line\n3");  // starts the new file
  const std::string expected =
      logLine(at, "sync", "line 1") + logLine(at, "sync", "line 2") + logLine(at, "intake", "line\n3");

  const auto a = request("GET", "Host: " + host + "\r\nOrigin: http://" + host + "\r\n");
  EXPECT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.body, expected);

  const auto head = request("HEAD", "Host: localhost:" + std::to_string(server->port()) + "\r\n");
  EXPECT_EQ(head.status, 200) << head.raw;
  EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(LogRoute, EmptyWithoutALogOrLines) {
  const auto none = request("GET", "Host: " + host + "\r\n");
  EXPECT_EQ(none.status, 200) << none.raw;
  EXPECT_EQ(none.body, "");
  setLog(std::make_shared<LogFile>(tmp / "log.txt"));
  const auto fresh = request("GET", "Host: " + host + "\r\n");
  EXPECT_EQ(fresh.status, 200) << fresh.raw;
  EXPECT_EQ(fresh.body, "");
}

TEST_F(LogRoute, GuardedLikeEveryOtherRoute) {
  setLog(std::make_shared<LogFile>(tmp / "log.txt"));
  logEvent("intake", "the ebook secret.epub was refused");
  const struct {
    const char* name;
    std::string method, fields;
    int status;
  } rows[] = {
      {"foreign Host (DNS rebinding)", "GET", "Host: attacker.example:8766\r\n", 403},
      {"foreign Origin", "GET", "Host: " + host + "\r\nOrigin: http://attacker.example\r\n", 403},
      {"Origin of the other local name", "GET", "Host: " + host + "\r\nOrigin: http://localhost:8766\r\n", 403},
      {"no port", "GET", "Host: 127.0.0.1\r\n", 403},
      {"another method", "POST", "Host: " + host + "\r\nContent-Length: 0\r\n", 405},
  };
  for (const auto& row : rows) {
    const auto a = request(row.method, row.fields);
    EXPECT_EQ(a.status, row.status) << row.name << "\n" << a.raw;
    EXPECT_EQ(a.body.find("secret.epub"), std::string::npos) << row.name;
  }
}

}  // namespace
}  // namespace tv
