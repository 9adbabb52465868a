// The content server driven by real curl (and a raw client where exact bytes matter) against
// a real server on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/paths.h"
#include "http/content.h"
#include "http/router.h"
#include "http/support.h"
#include "platform/digest.h"

namespace tv::http {
namespace {

using test::runCurl;

// The same second in two forms, one to stamp files and one to compare with headers, so they must
// change together. The dates named before and after in the Conditions test lie one second to
// either side of it and must move with them.
constexpr std::int64_t kModUnix = 1614834367;  // Thu, 04 Mar 2021 05:06:07 GMT
constexpr const char* kModDate = "Thu, 04 Mar 2021 05:06:07 GMT";
constexpr std::size_t kSize = 1000;

// Goes through file_clock::from_sys because last_write_time takes a time of the file clock, whose
// epoch need not be that of the system clock. The extra milliseconds give the file a fraction that
// an HTTP date cannot carry.
void setModTime(const std::filesystem::path& p, std::int64_t unix, std::chrono::milliseconds extra) {
  using namespace std::chrono;
  const auto sys = system_clock::time_point(seconds(unix)) + extra;
  std::filesystem::last_write_time(p, file_clock::from_sys(sys));
}

// Each test gets its own folder, files and running server. The handlers capture this and build
// their paths on every request, so they need dir_ for as long as the server runs. Members are
// destroyed in reverse order, so server_ must stay declared last to go before the folder.
class ContentServer : public ::testing::Test {
 protected:
  ContentServer() {
    data_ = test::patternBytes(kSize);
    // Written before the time is set, since a later write would move the modification time to now.
    test::writeAll(dir_.path() / "data.bin", data_);
    // Half a second past the whole one: comparisons must drop the fraction, as Last-Modified does.
    setModTime(dir_.path() / "data.bin", kModUnix, std::chrono::milliseconds(500));
    // This file keeps the time of its writing, so tests can check that Last-Modified is there but
    // not its value.
    test::writeAll(dir_.path() / "empty.bin", "");
    test::writeAll(dir_.path() / pathFromUtf8("книга ü.m4b"), "non-ascii name");

    Router r;
    // No method in the pattern, because the tests send HEAD and POST to this path as well as GET.
    r.add("/file", [this](Request& req, Response& res) {
      serveFile(req, res, dir_.path() / "data.bin", "application/octet-stream");
    });
    r.add("GET /empty", [this](Request& req, Response& res) {
      serveFile(req, res, dir_.path() / "empty.bin", "application/octet-stream");
    });
    r.add("GET /named", [this](Request& req, Response& res) {
      serveFile(req, res, dir_.path() / pathFromUtf8("книга ü.m4b"), "audio/mp4");
    });
    r.add("GET /missing",
          [this](Request& req, Response& res) { serveFile(req, res, dir_.path() / "nothing-here", "audio/mp4"); });
    r.add("GET /folder", [this](Request& req, Response& res) { serveFile(req, res, dir_.path(), "audio/mp4"); });
    // A modification time of zero stands for an unknown one: the Files test expects neither a
    // Last-Modified header nor a 304 from this route. The 6 is the length of the text and has to
    // follow it.
    r.add("GET /epoch", [](Request& req, Response& res) {
      std::istringstream in("epoch!");
      res.setHeader("Content-Type", "text/plain");
      serveContent(req, res, in, 6, Time{0, 0, 0});
    });
    server_.emplace(std::move(r));
  }

  // Takes the arguments by value because the URL is added as the last one. Rows can therefore list
  // just their own options.
  test::CurlResult curl(std::vector<std::string> args, const std::string& path = "/file") {
    args.push_back(server_->url(path));
    return runCurl(args, dir_.path());
  }

  test::TempDir dir_;
  std::string data_;
  std::optional<test::TestServer> server_;
};

TEST_F(ContentServer, Ranges) {
  struct Row {
    const char* name;
    const char* range;
    int status;
    // The end is exclusive here but inclusive in the headers: "bytes=1-2" is from 1 to 3, a length
    // of 2. The 416 rows leave both at 0, and the loop does not read them.
    std::size_t from, to;      // expected body: data[from, to) for 200 and 206
    const char* contentRange;  // "" for none
    const char* error;         // the error text for 416
  };
  // Worked against 1000 bytes: "bytes=-100" starts at 1000 - 100 = 900, and "bytes=995-5000" ends
  // at 999. "bytes=0-999,0-0" asks for 1001 bytes, more than the file holds, so the whole file is
  // sent with a 200. 9223372036854775807 still fits a signed 64-bit number, so it parses and then
  // fails to overlap, whereas twenty nines do not parse.
  const Row rows[] = {
      {"no range", "", 200, 0, kSize, "", ""},
      {"first ten", "bytes=0-9", 206, 0, 10, "bytes 0-9/1000", ""},
      {"suffix", "bytes=-100", 206, 900, kSize, "bytes 900-999/1000", ""},
      {"open end", "bytes=990-", 206, 990, kSize, "bytes 990-999/1000", ""},
      {"end past size is cut", "bytes=995-5000", 206, 995, kSize, "bytes 995-999/1000", ""},
      {"blanks around parts", "bytes= 1-2 ,", 206, 1, 3, "bytes 1-2/1000", ""},
      {"suffix longer than file", "bytes=-5000", 206, 0, kSize, "bytes 0-999/1000", ""},
      {"a non-overlapping part is skipped", "bytes=2000-3000,7-7", 206, 7, 8, "bytes 7-7/1000", ""},
      {"start at size", "bytes=1000-", 416, 0, 0, "bytes */1000", "invalid range: failed to overlap\n"},
      {"minus zero", "bytes=-0", 416, 0, 0, "bytes */1000", "invalid range: failed to overlap\n"},
      {"no bytes= prefix", "items=0-1", 416, 0, 0, "", "invalid range\n"},
      {"letters", "bytes=abc", 416, 0, 0, "", "invalid range\n"},
      {"end before start", "bytes=5-1", 416, 0, 0, "", "invalid range\n"},
      {"no dash", "bytes=1", 416, 0, 0, "", "invalid range\n"},
      {"double dash", "bytes=--5", 416, 0, 0, "", "invalid range\n"},
      {"plus sign", "bytes=+5-10", 416, 0, 0, "", "invalid range\n"},
      {"bad part after a good one", "bytes=0-1,x", 416, 0, 0, "", "invalid range\n"},
      {"start past 2^63", "bytes=99999999999999999999-", 416, 0, 0, "", "invalid range\n"},
      {"end past 2^63", "bytes=0-99999999999999999999", 416, 0, 0, "", "invalid range\n"},
      {"suffix past 2^63", "bytes=-99999999999999999999", 416, 0, 0, "", "invalid range\n"},
      {"2^63 - 1 is a number", "bytes=9223372036854775807-", 416, 0, 0, "bytes */1000",
       "invalid range: failed to overlap\n"},
      {"ranges summing past the size", "bytes=0-999,0-0", 200, 0, kSize, "", ""},
      {"repeated open ranges", "bytes=0-,0-", 200, 0, kSize, "", ""},
      {"empty list", "bytes=", 200, 0, kSize, "", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args;
    // The first row sends no Range header at all, unlike the last one, whose header is present but
    // names no range.
    if (*row.range) args = {"-H", std::string("Range: ") + row.range};
    const auto r = curl(args);
    const test::Answer& a = r.answer;
    EXPECT_EQ(r.exitCode, 0) << row.name;
    EXPECT_EQ(a.status, row.status) << row.name;
    // Checked before the 416 rows leave the loop, since those that fail to overlap carry this
    // header too.
    EXPECT_EQ(a.header("Content-Range"), row.contentRange) << row.name;
    if (row.status == 416) {
      EXPECT_EQ(a.body, row.error) << row.name;
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << row.name;
      continue;
    }
    EXPECT_EQ(a.body, data_.substr(row.from, row.to - row.from)) << row.name;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(row.to - row.from)) << row.name;
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream") << row.name;
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes") << row.name;
    EXPECT_EQ(a.header("Last-Modified"), kModDate) << row.name;
    // With no ETag on the file, a quoted tag in a condition can never match it. The tag rows of
    // the Conditions test rest on this.
    EXPECT_FALSE(a.has("ETag")) << row.name;
  }
}

// Covers each condition alone and which one wins when two are sent. The file's time is half a
// second past kModDate, so the rows with the file's own second pass only if the fraction is
// dropped: compared in full, the file would look newer than the date it announced.
TEST_F(ContentServer, Conditions) {
  const std::string before = "Thu, 04 Mar 2021 05:06:06 GMT";
  const std::string after = "Thu, 04 Mar 2021 05:06:08 GMT";
  struct Row {
    const char* name;
    std::vector<std::string> headers;
    int status;
    bool range;  // a 206 of bytes 0-9 rather than the whole file
    const char* method = "GET";
  };
  // "If-Match: *" holds for an existing file, and the If-Unmodified-Since beside it, which alone
  // gives 412, is then ignored. In the same way a tag that does not match in If-None-Match gives
  // 200 although the date alone would give 304. If-Range needs the exact date: a later one turns
  // the range request into a 200 with the whole file.
  const Row rows[] = {
      {"If-Modified-Since the file's second", {"If-Modified-Since: " + std::string(kModDate)}, 304, false},
      {"If-Modified-Since later", {"If-Modified-Since: " + after}, 304, false},
      {"If-Modified-Since earlier", {"If-Modified-Since: " + before}, 200, false},
      {"If-Modified-Since in RFC 850 form", {"If-Modified-Since: Thursday, 04-Mar-21 05:06:07 GMT"}, 304, false},
      {"If-Modified-Since in asctime form", {"If-Modified-Since: Thu Mar  4 05:06:07 2021"}, 304, false},
      {"If-Modified-Since unreadable", {"If-Modified-Since: yesterday"}, 200, false},
      {"If-Modified-Since on POST", {"If-Modified-Since: " + after}, 200, false, "POST"},
      {"If-Unmodified-Since earlier", {"If-Unmodified-Since: " + before}, 412, false},
      {"If-Unmodified-Since the file's second", {"If-Unmodified-Since: " + std::string(kModDate)}, 200, false},
      {"If-Match star", {"If-Match: *", "If-Unmodified-Since: " + before}, 200, false},
      {"If-Match a tag", {"If-Match: \"abc\""}, 412, false},
      {"If-Match star after a tag", {"If-Match: \"abc\", *"}, 200, false},
      {"If-None-Match star", {"If-None-Match: *"}, 304, false},
      {"If-None-Match star on POST", {"If-None-Match: *"}, 412, false, "POST"},
      {"If-None-Match a tag wins over If-Modified-Since",
       {"If-None-Match: \"abc\"", "If-Modified-Since: " + after},
       200,
       false},
      {"If-Range the file's date", {"Range: bytes=0-9", "If-Range: " + std::string(kModDate)}, 206, true},
      {"If-Range another date", {"Range: bytes=0-9", "If-Range: " + after}, 200, false},
      {"If-Range an entity tag", {"Range: bytes=0-9", "If-Range: \"abc\""}, 200, false},
      {"If-Range unreadable", {"Range: bytes=0-9", "If-Range: soon"}, 200, false},
  };
  for (const Row& row : rows) {
    // -X changes just the method word, so the POST rows send no body.
    std::vector<std::string> args = {"-X", row.method};
    for (const std::string& h : row.headers) args.insert(args.end(), {"-H", h});
    const auto r = curl(args);
    const test::Answer& a = r.answer;
    EXPECT_EQ(a.status, row.status) << row.name;
    EXPECT_EQ(a.header("Last-Modified"), kModDate) << row.name;
    // A 304 has neither a type nor a length, while a 412 states a length of 0. Both still carry
    // Last-Modified, which is why that is checked above for every row.
    if (row.status == 304) {
      EXPECT_FALSE(a.has("Content-Type")) << row.name;
      EXPECT_FALSE(a.has("Content-Length")) << row.name;
      EXPECT_TRUE(a.body.empty()) << row.name;
    } else if (row.status == 412) {
      EXPECT_EQ(a.header("Content-Length"), "0") << row.name;
      EXPECT_TRUE(a.body.empty()) << row.name;
    } else {
      EXPECT_EQ(a.body, row.range ? data_.substr(0, 10) : data_) << row.name;
    }
  }
}

// The length in a HEAD answer is that of the body a GET would bring: 1000 for the file, 10 for
// bytes 0-9.
TEST_F(ContentServer, Head) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* length;
  } rows[] = {
      {"whole", {"-I"}, 200, "1000"},
      {"range", {"-I", "-H", "Range: bytes=0-9"}, 206, "10"},
  };
  for (const auto& row : rows) {
    const auto r = curl(row.args);
    EXPECT_EQ(r.exitCode, 0) << row.name;
    EXPECT_EQ(r.answer.status, row.status) << row.name;
    EXPECT_EQ(r.answer.header("Content-Length"), row.length) << row.name;
    EXPECT_EQ(r.answer.header("Accept-Ranges"), "bytes") << row.name;
  }
  // No body bytes follow a HEAD answer: the next answer on the connection starts right after.
  test::RawClient c(server_->port());
  // Both requests go out in one send on one connection. Stray body bytes after the first answer
  // would be read as the start of the second and spoil its status line.
  c.send("HEAD /file HTTP/1.1\r\nHost: a\r\n\r\nGET /empty HTTP/1.1\r\nHost: a\r\n\r\n");
  // The argument tells the client to expect no body, although Content-Length says 1000.
  EXPECT_EQ(c.read(true).status, 200);
  const test::Answer next = c.read();
  EXPECT_EQ(next.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(next.header("Content-Length"), "0");
}

// Rebuilds the multipart body byte for byte from the boundary found in Content-Type, so the
// separators, the part headers and the closing line are all fixed by this test.
TEST_F(ContentServer, Multipart) {
  test::RawClient c(server_->port());
  // Asking for the connection to close lets readToEnd below come back, and shows that nothing
  // trails the body.
  c.send("GET /file HTTP/1.1\r\nHost: a\r\nRange: bytes=0-9, 20-29,-5\r\nConnection: close\r\n\r\n");
  const test::Answer a = c.read();
  // Content-Length must be exact: the body read up to it is the whole multipart body, and
  // nothing follows it before the connection closes.
  EXPECT_EQ(a.body.size(), std::stoull(a.header("Content-Length")));
  EXPECT_EQ(c.readToEnd(), "");
  EXPECT_EQ(a.status, 206);
  std::smatch m;
  const std::string type = a.header("Content-Type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})"))) << type;
  const std::string b = m[1];
  // A line break precedes each part but the first. The end is exclusive, hence the - 1 in the
  // header: the suffix -5 becomes part(false, 995, 1000) and reads "bytes 995-999/1000".
  auto part = [&](bool first, std::size_t from, std::size_t to) {
    return std::string(first ? "" : "\r\n") + "--" + b + "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(to - 1) + "/1000\r\nContent-Type: application/octet-stream\r\n\r\n" +
           data_.substr(from, to - from);
  };
  EXPECT_EQ(a.body, part(true, 0, 10) + part(false, 20, 30) + part(false, 995, 1000) + "\r\n--" + b + "--\r\n");
  // Each part has its own Content-Range, so the answer as a whole must have none.
  EXPECT_FALSE(a.has("Content-Range"));

  // Two answers, two boundaries; HEAD announces the same length.
  test::RawClient h(server_->port());
  h.send("HEAD /file HTTP/1.1\r\nHost: a\r\nRange: bytes=0-9, 20-29,-5\r\n\r\n");
  const test::Answer head = h.read(true);
  // The lengths can agree although the boundaries differ, because a boundary is always 60 digits
  // long.
  EXPECT_EQ(head.header("Content-Length"), a.header("Content-Length"));
  EXPECT_NE(head.header("Content-Type"), type);

  // curl agrees about the length.
  const auto r = curl({"-H", "Range: bytes=1-1,3-3,5-5,7-7"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.answer.status, 206);
  EXPECT_EQ(std::to_string(r.answer.body.size()), r.answer.header("Content-Length"));
}

// A folder gets the same 404 as a missing file. A range on an empty file is ignored, giving 200
// and not 416. The epoch row sends a date far later than 1970, which would bring a 304 if time
// zero were compared like a real one.
TEST_F(ContentServer, Files) {
  const struct {
    const char* name;
    const char* path;
    std::vector<std::string> args;
    int status;
    std::string body;
    bool lastModified;
  } rows[] = {
      {"non-ASCII file name", "/named", {}, 200, "non-ascii name", true},
      {"missing file", "/missing", {}, 404, "404 page not found\n", false},
      {"a folder", "/folder", {}, 404, "404 page not found\n", false},
      {"empty file with a range", "/empty", {"-H", "Range: bytes=0-"}, 200, "", true},
      {"epoch time: no Last-Modified, no 304",
       "/epoch",
       {"-H", "If-Modified-Since: " + std::string(kModDate)},
       200,
       "epoch!",
       false},
  };
  for (const auto& row : rows) {
    const auto r = curl(row.args, row.path);
    EXPECT_EQ(r.answer.status, row.status) << row.name;
    EXPECT_EQ(r.answer.body, row.body) << row.name;
    EXPECT_EQ(r.answer.has("Last-Modified"), row.lastModified) << row.name;
  }
}

// A 200 MB file, mostly a hole, with data at its start, middle and end.
TEST(ContentLarge, WholeFileMatchesBySha) {
  test::TempDir dir;
  const auto path = dir.path() / "big.bin";
  constexpr std::uint64_t kBig = 200ull << 20;
  {
    // The stream has a block of its own so that it is flushed and closed before the size is
    // checked and the file is served.
    std::ofstream out(path, std::ios::binary);
    const std::string chunk = test::patternBytes(1 << 20, 7);
    // The last chunk starts at its own length before the end, which makes the file exactly kBig
    // bytes. The 12345 keeps the middle chunk off a round offset, and the gaps between chunks read
    // as zeros.
    for (const std::uint64_t at : {std::uint64_t{0}, kBig / 2 + 12345, kBig - chunk.size()}) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  ASSERT_EQ(std::filesystem::file_size(path), kBig);
  test::TestServer server([&](Request& req, Response& res) { serveFile(req, res, path, "audio/mp4"); });
  const auto got = dir.path() / "got.bin";
  // The body goes to a file, so the two files can be compared by digest and length.
  const auto r = runCurl({"-o", got.string(), server.url("/big")}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.answer.header("Content-Length"), std::to_string(kBig));
  const auto want = fileSha(path);
  const auto have = fileSha(got);
  ASSERT_TRUE(want && have);
  EXPECT_EQ(have->bytes, static_cast<std::int64_t>(kBig));
  EXPECT_EQ(have->sha, want->sha);
}

// A download cut off part-way is finished by "curl -C -" with a range request.
TEST(ContentResume, CutConnectionThenResume) {
  test::TempDir dir;
  const std::string data = test::patternBytes(5 << 20, 3);
  const std::size_t cut = (3 << 20) + 7;
  std::atomic<int> calls{0};
  test::TestServer server([&](Request& req, Response& res) {
    res.setHeader("Content-Type", "audio/mp4");
    // The first answer promises the whole file but its source gives out early, as when a
    // connection drops.
    std::istringstream in(calls++ == 0 ? data.substr(0, cut) : data);
    // The full size is passed both times. On the first call the source holds 3145735 bytes of the
    // 5242880 promised, so the answer has to end short.
    serveContent(req, res, in, data.size(), Time{kModUnix, 0, 0});
  });
  const auto out = dir.path() / "book.m4b";
  const auto first = runCurl({"-o", out.string(), server.url("/a")}, dir.path());
  EXPECT_EQ(first.exitCode, 18) << "curl reports a partial file";
  // Must hold before going on, since the second run takes its starting offset from the length of
  // this file.
  ASSERT_EQ(std::filesystem::file_size(out), cut);

  const auto second = runCurl({"-C", "-", "-o", out.string(), server.url("/a")}, dir.path());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.answer.status, 206);
  // The last position is inclusive: bytes 3145735-5242879/5242880.
  EXPECT_EQ(second.answer.header("Content-Range"),
            "bytes " + std::to_string(cut) + "-" + std::to_string(data.size() - 1) + "/" + std::to_string(data.size()));
  EXPECT_EQ(test::readAll(out), data);
}

}  // namespace
}  // namespace tv::http
