#include <gtest/gtest.h>

#include "app/app.h"
#include "app/control_json.h"
#include "app/routes.h"
#include "ui/control_page.h"
#include "control_server.h"
#include "http/support.h"
#include "support/in_netns.h"
#include "support/temp_dir.h"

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
      {"127.0.0.1", "", false},  // no port
      {"localhost", "", false},
      {"[::1]:8766", "", false},
      {"LOCALHOST:8766", "", false},         // letter case counts
      {"attacker.example:8766", "", false},  // DNS rebinding
      {"127.0.0.1.nip.io:8766", "", false},
      {"127.0.0.1:8766", "http://localhost:8766", false},  // Origin must repeat Host
      {"localhost:8766", "http://attacker.example", false},
      {"localhost:8766", "https://localhost:8766", false},
      {"localhost:8766", "null", false},
      {"", "", false},
      {"127.0.0.1:8766:1", "", false},
      {"127.0.0.1:8766@evil.example", "", false},  // that is evil.example's port 80
      {"127.0.0.1:8766@evil.example", "http://127.0.0.1:8766@evil.example", false},
      {"localhost:87a6", "", false},
      {"localhost:", "", false},  // a port is digits, at least one
      {"localhost:+8766", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localRequest(c.host, c.origin), c.admitted) << "Host: " << c.host << " Origin: " << c.origin;
  }
}

// The guard in front of the real control API, over a raw connection (exact headers).
class Guard : public test::ControlServerTest {
 protected:
  http::test::Answer get(const std::string& target, const std::string& fields) {
    return request("GET", target, fields);
  }
};

TEST_F(Guard, OriginsAndAbsoluteTargets) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string origin = "Origin: http://" + host + "\r\n";
  const struct {
    const char* name;
    std::string target;
    std::string fields;
    int status;
  } rows[] = {
      {"plain", "/", h, 200},
      {"with its Origin", "/", h + origin, 200},
      {"two Origins, both ours", "/", h + origin + origin, 403},
      {"ours, then a foreign Origin", "/", h + origin + "Origin: http://evil.example\r\n", 403},
      {"empty, then a foreign Origin", "/", h + "Origin: \r\nOrigin: http://evil.example\r\n", 403},
      {"absolute target, foreign authority", "http://evil.example/", h, 403},
      {"absolute target, foreign authority, our port", "http://evil.example" + host.substr(9) + "/", h, 403},
      {"absolute target, ours", "http://" + host + "/", h, 200},
      {"absolute target, scheme in capitals", "HTTP://" + host + "/", h, 200},
      {"absolute target, with a query", "http://" + host + "/?x=1", h, 200},
      {"absolute target, another scheme", "https://" + host + "/", h, 403},
      {"absolute target, user info", "http://me@" + host + "/", h, 403},
      {"absolute target, ours as user info", "http://" + host + "@evil.example/api/state", h, 403},
      {"absolute target, our host as user info", "http://127.0.0.1@" + host + "/", h, 403},
      {"absolute target, port not digits", "http://" + host + "x/", h, 403},
      {"absolute target, no port", "http://127.0.0.1/", h, 403},
      {"absolute target ours, Host foreign", "http://" + host + "/", "Host: evil.example:80\r\n", 403},
  };
  for (const auto& row : rows) {
    const auto a = get(row.target, row.fields);
    EXPECT_EQ(a.status, row.status) << row.name << "\n" << a.raw;
    if (row.status == 403) {
      EXPECT_EQ(a.body, "forbidden\n") << row.name;
    }
  }
}

// No answer of the control server may be framed by another page: refusals, errors and the page
// itself, whose own policy is kept beside the framing rule.
TEST_F(Guard, EveryAnswerForbidsFraming) {
  const std::string h = "Host: " + host + "\r\n";
  const struct {
    const char* name;
    std::string method, target, fields;
    int status;
  } rows[] = {
      {"the page", "GET", "/", h, 200},
      {"unknown path", "GET", "/nothing", h, 404},
      {"wrong method", "PUT", "/", h + "Content-Length: 0\r\n", 405},
      {"refused", "GET", "/", "Host: evil.example:8766\r\n", 403},
  };
  for (const auto& row : rows) {
    http::test::RawClient c(server->port());
    c.send(row.method + " " + row.target + " HTTP/1.1\r\n" + row.fields + "\r\n");
    const auto a = c.read();
    EXPECT_EQ(a.status, row.status) << row.name << "\n" << a.raw;
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY") << row.name;
    const std::string policy = a.header("Content-Security-Policy");
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << row.name << ": " << policy;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << row.name;
    EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer") << row.name;
  }

  // The page's header policy is its meta policy with framing forbidden, so neither weakens the
  // other.
  const auto page = get("/", h);
  const std::string html(ui::controlPage());
  const std::string meta = "http-equiv=\"Content-Security-Policy\" content=\"";
  const auto from = html.find(meta) + meta.size();
  ASSERT_NE(html.find(meta), std::string::npos);
  EXPECT_EQ(page.header("Content-Security-Policy"),
            html.substr(from, html.find('"', from) - from) + "; frame-ancestors 'none'");
}

// A refused request ends its connection: a hostile page cannot hold the places that every local
// client shares with requests that are refused anyway. An admitted one keeps it.
TEST_F(Guard, RefusalClosesTheConnection) {
  const struct {
    const char* name;
    std::string fields;
  } refused[] = {
      {"foreign Host", "Host: evil.localhost:" + std::to_string(server->port()) + "\r\n"},
      {"foreign Origin", "Host: " + host + "\r\nOrigin: http://evil.example\r\n"},
  };
  for (const auto& row : refused) {
    http::test::RawClient c(server->port());
    c.send("GET /api/state HTTP/1.1\r\n" + row.fields + "\r\n");
    const auto a = c.read();
    EXPECT_EQ(a.status, 403) << row.name << "\n" << a.raw;
    EXPECT_EQ(a.header("Connection"), "close") << row.name;
    EXPECT_TRUE(c.atEnd()) << row.name;
  }
  http::test::RawClient c(server->port());
  for (int i = 0; i < 2; ++i) {
    c.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const auto a = c.read();
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.header("Connection"), "") << a.raw;
  }
}

// What names books and phones stays out of the browser's cache: every JSON answer and the log
// (the state document: app_state_test.cpp).
TEST_F(Guard, JsonAnswersAreNotStored) {
  EXPECT_EQ(get("/api/log", "Host: " + host + "\r\n").header("Cache-Control"), "no-store");

  http::test::TestServer json([](http::Request&, http::Response& res) { writeJson(res, R"({"sent":"x"})"); });
  http::test::RawClient c(json.port());
  c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  const auto a = c.read();
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.body, "{\"sent\":\"x\"}\n");
}

}  // namespace
}  // namespace tv
