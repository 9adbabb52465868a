// The content server sending from the open file (sendfile, TransmitFile): its answers are byte
// for byte those of the buffered copy, multipart answers and a wire that cannot send files fall
// back to the copy, and a file that shrinks while it is sent ends the answer with its own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http/content.h"
#include "http/router.h"
#include "http/support.h"
#include "platform/file_reader.h"

namespace tv::http {
namespace {

constexpr std::int64_t kModUnix = 1614834367;  // Thu, 04 Mar 2021 05:06:07 GMT

void setModTime(const std::filesystem::path& p) {
  using namespace std::chrono;
  std::filesystem::last_write_time(p, file_clock::from_sys(system_clock::time_point(seconds(kModUnix))));
}

// The answer without its Date line, and with a multipart boundary (random for each answer)
// replaced by a fixed word.
std::string comparable(std::string raw) {
  raw = std::regex_replace(raw, std::regex("Date: [^\r]*\r\n"), "");
  std::smatch m;
  if (std::regex_search(raw, m, std::regex("boundary=([0-9a-f]+)"))) {
    const std::string boundary = m[1];
    for (auto at = raw.find(boundary); at != std::string::npos; at = raw.find(boundary, at)) {
      raw.replace(at, boundary.size(), "BOUNDARY");
    }
  }
  return raw;
}

class ContentSendFile : public ::testing::Test {
 protected:
  ContentSendFile() {
    // Past the copy buffer, so the buffered side loops.
    data_ = test::patternBytes(700'000, 5);
    test::writeAll(path(), data_);
    setModTime(path());
    Router r;
    r.add("/sent", [this](Request& req, Response& res) { serveFile(req, res, path(), "audio/mp4"); });
    r.add("/copied", [this](Request& req, Response& res) {
      std::ifstream in(path(), std::ios::binary);
      res.setHeader("Content-Type", "audio/mp4");
      serveContent(req, res, in, data_.size(), Time{kModUnix, 0, 0});
    });
    server_.emplace(std::move(r));
  }

  std::filesystem::path path() const { return dir_.path() / "audio.m4b"; }

  test::Answer ask(const std::string& method, const std::string& target, const std::string& headers) {
    test::RawClient c(server_->port());
    c.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "Connection: close\r\n\r\n");
    return c.read(method == "HEAD");
  }

  test::TempDir dir_;
  std::string data_;
  std::optional<test::TestServer> server_;
};

TEST_F(ContentSendFile, AnswersAreByteForByteThoseOfTheBufferedCopy) {
  struct Case {
    const char* row;
    const char* method;
    std::string headers;
    int status;
  } cases[] = {
      {"whole file", "GET", "", 200},
      {"HEAD", "HEAD", "", 200},
      {"HEAD of a range", "HEAD", "Range: bytes=10-20\r\n", 206},
      {"first byte", "GET", "Range: bytes=0-0\r\n", 206},
      {"open-ended range", "GET", "Range: bytes=123457-\r\n", 206},
      {"suffix range", "GET", "Range: bytes=-300001\r\n", 206},
      {"range past the end, cut to the file", "GET", "Range: bytes=699990-800000\r\n", 206},
      {"several ranges", "GET", "Range: bytes=0-9,500000-500099,-5\r\n", 206},
      {"no overlap", "GET", "Range: bytes=700000-\r\n", 416},
      {"If-Range with the file's date", "GET", "Range: bytes=5-9\r\nIf-Range: Thu, 04 Mar 2021 05:06:07 GMT\r\n", 206},
      {"If-Range with another date", "GET", "Range: bytes=5-9\r\nIf-Range: Thu, 04 Mar 2021 05:06:08 GMT\r\n", 200},
      {"not modified", "GET", "If-Modified-Since: Thu, 04 Mar 2021 05:06:07 GMT\r\n", 304},
  };
  for (const auto& c : cases) {
    const auto sent = ask(c.method, "/sent", c.headers);
    const auto copied = ask(c.method, "/copied", c.headers);
    EXPECT_EQ(sent.status, c.status) << c.row;
    EXPECT_TRUE(comparable(sent.raw) == comparable(copied.raw))
        << c.row << ": " << sent.raw.size() << " bytes sent against " << copied.raw.size() << " copied\n"
        << comparable(sent.raw).substr(0, 400) << "\n--- copied:\n"
        << comparable(copied.raw).substr(0, 400);
  }
}

// A wire that records what the content server hands it, and sends files (data, standing for the
// file's bytes) only when told to.
class RecordingWire final : public detail::Wire {
 public:
  RecordingWire(bool canSendFiles, const std::string& data) : canSendFiles_(canSendFiles), data_(data) {}
  Result<std::size_t> readBody(char*, std::size_t) override { return 0; }
  bool bodyDone() const override { return true; }
  Status write(std::string_view head, std::string_view body) override {
    out.append(head).append(body);
    if (!body.empty()) ++writes;
    return {};
  }
  platform::FileSent sendFile(const platform::FileReader&, std::uint64_t offset, std::uint64_t length) override {
    ++fileSends;
    if (!canSendFiles_) return {0, platform::FileSent::End::kNothingSent};
    out.append(data_.substr(offset, length));
    return {length, platform::FileSent::End::kDone};
  }

  std::string out;
  int writes = 0;
  int fileSends = 0;

 private:
  bool canSendFiles_;
  const std::string& data_;
};

TEST_F(ContentSendFile, OnlyWholeFilesAndSingleRangesGoStraightFromTheFile) {
  struct Case {
    const char* row;
    std::string range;
    bool canSendFiles;
    int wantFileSends, wantWrites;
  } cases[] = {
      {"whole file", "", true, 1, 0},
      {"one range", "bytes=100-199", true, 1, 0},
      {"several ranges are copied", "bytes=0-9,20-29", true, 0, 5},
      {"a wire that cannot: copied instead", "", false, 1, 3},
      {"one range on a wire that cannot", "bytes=100-199", false, 1, 1},
  };
  std::string reference;
  for (const auto& c : cases) {
    RequestHead head{"GET", "/a", 11, {}};
    if (!c.range.empty()) head.fields.add("Range", c.range);
    RecordingWire wire(c.canSendFiles, data_);
    auto req = Request::make(head, &wire);
    ASSERT_TRUE(req) << c.row;
    Response res(wire, *req);
    serveFile(*req, res, path(), "audio/mp4");
    EXPECT_EQ(wire.fileSends, c.wantFileSends) << c.row;
    EXPECT_EQ(wire.writes, c.wantWrites) << c.row;
    EXPECT_TRUE(res.finish()) << c.row << ": the answer is complete";
    const std::string body = wire.out.substr(wire.out.find("\r\n\r\n") + 4);
    if (c.range.empty()) {
      EXPECT_TRUE(body == data_) << c.row;
    } else if (c.range == "bytes=100-199") {
      EXPECT_TRUE(body == data_.substr(100, 100)) << c.row;
    }
  }
}

TEST_F(ContentSendFile, AFileThatShrinksWhileSentEndsTheAnswerWithItsOwnBytes) {
  const auto big = dir_.path() / "big.bin";
  const std::string data = test::patternBytes(48u << 20, 9);
  test::writeAll(big, data);
  test::TestServer server([&](Request& req, Response& res) { serveFile(req, res, big, "audio/mp4"); });

  test::RawClient c(server.port());
  c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // The answer has started, and the server waits for this client to read more.
  std::string got = c.readExactly(64 * 1024);
  // Well past what the socket buffers hold, so the rest is sent from the file as it is now.
  const std::uint64_t cut = (40u << 20) + 4321;
  std::filesystem::resize_file(big, cut);
  got += c.readToEnd();

  const auto headEnd = got.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(data.size())), std::string::npos);
  const std::string body = got.substr(headEnd + 4);
  EXPECT_EQ(body.size(), cut) << "the answer ends where the file now ends, and the connection with it";
  EXPECT_TRUE(body == data.substr(0, body.size())) << "only the file's own bytes";
}

}  // namespace
}  // namespace tv::http
