// The router behind a real server, with the control API's route table.
#include <gtest/gtest.h>

#include "http/router.h"
#include "http/support.h"

namespace tv::http {
namespace {

// The handlers here discard the Status of their answers: a failed answer shows in what the
// client receives.

Handler named(std::string name) {
  // The name is captured by value because the handler outlives this call. The answer is the name,
  // the id if one was captured, then the method, so POST /api/books/abc/retry gives "retry id=abc
  // POST" and the body tells which route ran.
  return [name](Request& req, Response& res) {
    std::string body = name;
    if (!req.param("id").empty()) body += " id=" + std::string(req.param("id"));
    body += " " + std::string(req.method());
    res.setHeader("Content-Type", "text/plain");
    res.send(200, body);
  };
}

// Some patterns overlap: "GET /" matches every path, and /api/books/special fits both the literal
// route and {id}. Table's expectations depend on these overlaps, so a route added or removed here
// can change the status or Allow header of rows that don't name it.
Router controlRoutes() {
  Router r;
  r.add("GET /", named("index"));
  r.add("GET /api/state", named("state"));
  r.add("POST /api/engine", named("engine"));
  r.add("POST /api/upload", named("upload"));
  r.add("POST /api/books", named("addBook"));
  r.add("POST /api/books/{id}/retry", named("retry"));
  r.add("DELETE /api/books/{id}", named("remove"));
  r.add("GET /api/books/special", named("special"));
  r.add("GET /api/books/{id}", named("getBook"));
  r.add("POST /api/send", named("send"));
  r.add("/any/", named("anyMethod"));
  return r;
}

TEST(Router, Table) {
  struct Row {
    const char* method;
    const char* target;
    int status;
    const char* body;   // for 200; the error text otherwise; "" to skip
    const char* allow;  // expected Allow header, "" for none
    const char* location;
  };
  // "GET /" matches every path, so a wrong method gives 405 here, not 404. Allow joins the methods
  // of all matching patterns, with HEAD implied by GET: PUT /api/books/abc fits DELETE and GET on
  // {id}, hence "DELETE, GET, HEAD", while /api/books/a/b fits just "GET /", hence "GET, HEAD".
  const Row rows[] = {
      {"GET", "/", 200, "index GET", "", ""},
      {"GET", "/api/state", 200, "state GET", "", ""},
      {"HEAD", "/api/state", 200, "", "", ""},
      {"GET", "/index.html", 200, "index GET", "", ""},   // "/" catches every other path
      {"GET", "/api/state/", 200, "index GET", "", ""},   // an exact pattern takes no trailing "/"
      {"GET", "/api/st%61te", 200, "state GET", "", ""},  // segments compare decoded
      {"POST", "/", 405, "Method Not Allowed\n", "GET, HEAD", ""},
      {"POST", "/api/state", 405, "Method Not Allowed\n", "GET, HEAD", ""},
      {"PUT", "/api/books/abc", 405, "Method Not Allowed\n", "DELETE, GET, HEAD", ""},
      {"GET", "/api/books/special", 200, "special GET", "", ""},  // literal beats {id}
      {"GET", "/api/books/other", 200, "getBook id=other GET", "", ""},
      {"POST", "/api/books", 200, "addBook POST", "", ""},
      {"POST", "/api/books/abc/retry", 200, "retry id=abc POST", "", ""},
      {"DELETE", "/api/books/a%2Fb", 200, "remove id=a/b DELETE", "", ""},  // %2F stays in its segment
      {"POST", "/api/books/%2F/retry", 200, "retry id=/ POST", "", ""},
      {"DELETE", "/api/books/%41b%20c", 200, "remove id=Ab c DELETE", "", ""},
      {"DELETE", "/api/books/a/b", 405, "Method Not Allowed\n", "GET, HEAD", ""},  // two segments
      {"GET", "/api/books//retry", 301, "", "", "/api/books/retry"},
      {"POST", "/api/books//retry", 301, "", "", "/api/books/retry"},
      {"GET", "/a/../api/state?x=1&y", 301, "", "", "/api/state?x=1&y"},
      {"GET", "/./api/state", 301, "", "", "/api/state"},
      {"GET", "/api/state/..", 301, "", "", "/api"},
      {"GET", "/x/./", 301, "", "", "/x/"},
      {"DELETE", "/api//books/a%2Fb", 301, "", "", "/api/books/a%2Fb"},
      {"CONNECT", "//x", 405, "Method Not Allowed\n", "GET, HEAD", ""},  // CONNECT is not cleaned
      {"PATCH", "/any/thing", 200, "anyMethod PATCH", "", ""},           // a pattern without method
      {"GET", "/any/thing", 200, "anyMethod GET", "", ""},               // deeper beats "/"
  };
  test::TestServer server(controlRoutes());
  // All rows share this connection, so each answer, 405 and 301 included, must leave it open and
  // be read completely before the next request goes out.
  test::RawClient c(server.port());
  for (const Row& row : rows) {
    const std::string method = row.method;
    c.send(method + " " + row.target + " HTTP/1.1\r\nHost: a\r\n\r\n");
    // A HEAD answer declares a length but carries no body, so the reader must be told not to wait
    // for one.
    const test::Answer a = c.read(method == "HEAD");
    const std::string name = method + " " + row.target;
    EXPECT_EQ(a.status, row.status) << name;
    if (*row.body) {
      EXPECT_EQ(a.body, row.body) << name;
    }
    // Compared on every row, so a stray Allow or Location on a 200 fails as well.
    EXPECT_EQ(a.header("Allow"), row.allow) << name;
    EXPECT_EQ(a.header("Location"), row.location) << name;
    if (row.status == 405) {
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << name;
    }
  }
}

// HEAD through a GET route: the same status and headers as GET, no body.
TEST(Router, HeadMatchesGet) {
  test::TestServer server(controlRoutes());
  test::RawClient c(server.port());
  c.send("GET /api/state HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer get = c.read();
  c.send("HEAD /api/state HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer head = c.read(true);
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
  // The handler sees the real method, so the length is that of "state HEAD", 10 bytes, not the 9
  // of "state GET".
  EXPECT_EQ(head.header("Content-Length"), std::to_string(std::string("state HEAD").size()));
  EXPECT_TRUE(head.body.empty());
}

TEST(Router, RedirectBody) {
  test::TestServer server(controlRoutes());
  test::RawClient c(server.port());
  c.send("GET /a//b?q=<x> HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer a = c.read();
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
  // The link holds the cleaned path, /a//b having become /a/b, and keeps the query, with < and >
  // escaped for HTML.
  EXPECT_EQ(a.body, "<a href=\"/a/b?q=&lt;x&gt;\">Moved Permanently</a>.\n\n");
}

TEST(Router, NothingMatches) {
  // A router of its own, since the "GET /" of controlRoutes would match /other and no 404 could
  // occur.
  Router r;
  r.add("GET /only", named("only"));
  test::TestServer server(r);
  test::RawClient c(server.port());
  c.send("GET /other HTTP/1.1\r\nHost: a\r\n\r\n");
  const test::Answer a = c.read();
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
}

}  // namespace
}  // namespace tv::http
