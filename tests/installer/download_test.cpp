/*
 * Runs fetch against a local server whose answers are set per path: redirects, error statuses,
 * damaged or shortened bodies, and a transfer that stalls. FetchTest gives each test its own
 * folder, server and list of progress counts. A test first puts its answers on the server, then
 * fetches into dest and checks the result, the exact error text and whether a file was left
 * behind.
 */
#include "installer/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "installer/download_server.h"
#include "platform/digest.h"
#include "support/in_netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::DownloadServer;
using test::readAll;
using test::Served;
using test::TempDir;

// f is ::tolower or ::toupper, both undefined for a negative char, hence the cast.
std::string caseOf(std::string s, int (*f)(int)) {
  for (char& c : s) c = static_cast<char>(f(static_cast<unsigned char>(c)));
  return s;
}

// 787,666 bytes: three full pieces of 256 KiB and 1,234 bytes more, so at least four progress
// calls.
const std::string kBody = http::test::patternBytes(3 * 256 * 1024 + 1234);  // several pieces

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TV_REQUIRE_NETNS();
    server = std::make_unique<DownloadServer>();
  }

  // Fetches into dest with a token that never stops. An empty sha stands for the digest of kBody,
  // and calls holds the counts of the latest fetch alone.
  Status get(const std::string& path, std::string_view sha = {}) {
    calls.clear();
    return fetch({}, server->url(path), dest, sha.empty() ? sha256Hex(kBody) : std::string(sha),
                 [this](std::int64_t n) { calls.push_back(n); });
  }

  TempDir tmp;
  // Must stay below tmp: members are initialized in the order they are declared.
  fs::path dest = tmp / "download.part";
  std::unique_ptr<DownloadServer> server;  // made once the test knows it runs in the namespace
  std::vector<std::int64_t> calls;
};

// The chain mixes relative and absolute Locations, and one redirect has a body, "moved", which
// must not end up in the file.
TEST_F(FetchTest, FollowsRedirectsStreamsAndReportsEveryPiece) {
  server->put("/file", {200, kBody});
  server->put("/r1", {302, "", "/r2"});
  server->put("/r2", {301, "moved", server->url("/r3")});
  server->put("/r3", {307, "", "/file"});
  ASSERT_TRUE(get("/r1"));
  EXPECT_EQ(readAll(dest), kBody);
  ASSERT_GE(calls.size(), 4u) << "pieces of at most 256 KiB";
  EXPECT_EQ(calls.back(), static_cast<std::int64_t>(kBody.size()));
  // The counts are running totals, so each must exceed the one before, by one piece at most.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::int64_t before = i ? calls[i - 1] : 0;
    EXPECT_GT(calls[i], before);
    EXPECT_LE(calls[i] - before, 256 * 1024);
  }
  EXPECT_EQ(server->hits("/file"), 1);

  // What the request carried: the user agent, and nothing asking for another form of the file.
  std::map<std::string, std::string> headers;
  // Header names carry no case, so they are folded before the lookups below.
  for (const auto& [k, v] : server->lastHeaders()) headers[caseOf(k, ::tolower)] = v;
  EXPECT_EQ(headers["user-agent"], "TavrunePC/1.0");
  for (const char* absent : {"accept-encoding", "range", "if-range", "if-modified-since", "cookie", "authorization"}) {
    EXPECT_EQ(headers.count(absent), 0u) << absent;
  }
}

// Success must create the file even though no piece ever arrives to be written or reported.
TEST_F(FetchTest, AnEmptyFileIsCreated) {
  server->put("/empty", {200, ""});
  ASSERT_TRUE(get("/empty", sha256Hex("")));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FetchTest, RedirectsUpToTen) {
  // hop0 to hop10 redirect and hop11 is the file: starting at hop1 takes ten redirects, starting
  // at hop0 eleven.
  for (int i = 0; i < 11; ++i) server->put("/hop" + std::to_string(i), {302, "", "/hop" + std::to_string(i + 1)});
  server->put("/hop11", {200, kBody});
  ASSERT_TRUE(get("/hop1")) << "ten redirects are followed";
  // Removed so that the last check speaks for the second fetch alone.
  fs::remove(dest);
  auto e = get("/hop0");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Maximum (10) redirects followed");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(FetchTest, FailuresCreateNoFileOrLeaveItClosed) {
  const std::string wrong = sha256Hex("something else");
  server->put("/file", {200, kBody});
  server->put("/missing-here", {404, "nothing"});
  server->put("/busy", {503, ""});
  server->put("/odd", {299, "x"});
  server->put("/partial", {206, kBody});
  server->put("/nowhere", {302, ""});  // a redirect without Location is the answer itself
  server->put("/to-file", {302, "", "file:///etc/passwd"});
  server->put("/to-ftp", {302, "", "ftp://127.0.0.1/x"});
  // Declares 787,666 bytes, sends the first 393,833 and closes.
  server->put("/cut", {200, kBody, "", true});
  // A file is left only where the body of a 200 answer had begun to arrive: the two digest
  // mismatches and the cut transfer. The upper-case digest names the right bytes but still fails,
  // so callers must pass lower-case hex. An empty sha means the digest of kBody.
  struct Case {
    const char* name;
    std::string url;
    std::string sha;
    std::string want;  // the error's text; a prefix when it ends in "*"
    bool fileLeft;
  } cases[] = {
      {"404", server->url("/not-there"), "", "the server answered 404 Not Found", false},
      {"404 with a body", server->url("/missing-here"), "", "the server answered 404 Not Found", false},
      {"503", server->url("/busy"), "", "the server answered 503 Service Unavailable", false},
      {"unregistered code", server->url("/odd"), "", "the server answered 299", false},
      {"206", server->url("/partial"), "", "the server answered 206 Partial Content", false},
      {"3xx without Location", server->url("/nowhere"), "", "the server answered 302 Found", false},
      {"redirect to file://", server->url("/to-file"), "", "Protocol \"file\" not supported*", false},
      {"redirect to ftp://", server->url("/to-ftp"), "", "Protocol \"ftp\" not supported*", false},
      {"file:// given", "file:///etc/passwd", "", "Protocol \"file\" not supported*", false},
      {"refused connection", "http://127.0.0.1:1/x", "", "Failed to connect to 127.0.0.1 port 1*", false},
      {"damaged", server->url("/file"), wrong,
       "the file was damaged on the way (checksum " + sha256Hex(kBody).substr(0, 12) + "\u2026)", true},
      {"upper-case digest", server->url("/file"), caseOf(sha256Hex(kBody), ::toupper),
       "the file was damaged on the way (checksum " + sha256Hex(kBody).substr(0, 12) + "\u2026)", true},
      {"cut short", server->url("/cut"), "", "transfer closed with * bytes remaining to read", true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Each case starts without a file, so a leftover cannot pass for its own.
    fs::remove(dest, ec);
    auto e = fetch({}, c.url, dest, c.sha.empty() ? sha256Hex(kBody) : c.sha, {});
    ASSERT_FALSE(e) << c.name;
    const std::string& got = e.error().text();
    // The star matches any text in its place: what stands before it must begin the error and what
    // follows must end it. At the end of want it leaves an empty suffix, which always matches.
    if (const auto star = c.want.find('*'); star != std::string::npos) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, star)) && got.ends_with(c.want.substr(star + 1)))
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    EXPECT_EQ(fs::exists(dest), c.fileLeft) << c.name;
  }
}

// fetch does not create missing parent folders; its error names the path and the system's reason.
TEST_F(FetchTest, AFileThatCannotBeCreatedIsTheError) {
  server->put("/file", {200, kBody});
  dest = tmp / "no-such-folder/download.part";
  auto e = get("/file");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "open " + dest.string() + ": No such file or directory");
}

TEST_F(FetchTest, AStopRequestEndsAStalledTransfer) {
  test::Gate gate;
  server->put("/slow", {200, kBody, "", false, gate.future()});
  std::stop_source stop;
  std::atomic<std::int64_t> seen{0};
  // A transfer that missed the stop would wait at the gate for ever: after 30 s the gate opens
  // (the transfer then ends whole) and the test fails.
  std::promise<void> returned;
  // Declared after gate and returned, so it is joined before either of them is destroyed.
  std::jthread watchdog([&gate, done = returned.get_future()] {
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      ADD_FAILURE() << "the stop request did not end the stalled transfer within 30 s";
      gate.open();
    }
  });
  // The first half arrives, then the server waits: only the transfer's own ticks can notice.
  auto e = fetch(stop.get_token(), server->url("/slow"), dest, sha256Hex(kBody), [&](std::int64_t n) {
    seen = n;
    // The server sends exactly size / 2 bytes, 393,833, before it waits, so the stop is requested
    // just as the transfer stalls.
    if (n == static_cast<std::int64_t>(kBody.size() / 2)) stop.request_stop();
  });
  // Wakes the watchdog at once; otherwise its join would last the full 30 s and record a failure.
  returned.set_value();
  // Frees the server's handler, which may still be waiting at the gate.
  gate.open();
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().isCancelled()) << e.error().text();
  EXPECT_EQ(seen, static_cast<std::int64_t>(kBody.size() / 2));

  // A stop requested beforehand must prevent even the file. The gate is open by now, so a fetch
  // that ignored the token would run to its end and be caught here.
  std::stop_source already;
  already.request_stop();
  e = fetch(already.get_token(), server->url("/slow"), tmp / "other", sha256Hex(kBody), {});
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().isCancelled());
  EXPECT_FALSE(fs::exists(tmp / "other"));
}

// A code without a known reason gives the number alone, with no trailing space.
TEST(HttpStatusText, CodeAndReason) {
  EXPECT_EQ(httpStatusText(404), "404 Not Found");
  EXPECT_EQ(httpStatusText(500), "500 Internal Server Error");
  EXPECT_EQ(httpStatusText(418), "418");
}

}  // namespace
}  // namespace tv
