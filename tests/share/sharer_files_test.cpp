// Files as real curl fetches them from the share server: ranges, conditions, HEAD, a large file
// end to end, a resumed download, and a book removed while its audio is being downloaded.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include "platform/digest.h"
#include "platform/file_reader.h"
#include "share_fixture.h"
#include "support/program.h"

namespace tv {
namespace {

using test::shell;

// A file of n pseudo-random bytes, written in pieces.
void writeNoise(const std::filesystem::path& p, std::size_t n) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(42);
  std::string buf(1 << 20, '\0');
  while (n > 0) {
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
      const auto v = rng();
      std::memcpy(buf.data() + i, &v, 8);
    }
    const std::size_t k = std::min(n, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(k));
    n -= k;
  }
}

class Files : public test::ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    start();
  }

  // A synced book whose audio is a large file of noise.
  Book addLargeBook(std::size_t audioBytes) {
    Book b = addBook("Large", {"ebook L", "placeholder", "[]"});
    writeNoise(lib_->audioPath(b), audioBytes);
    auto d = fileSha(lib_->audioPath(b));
    EXPECT_TRUE(d);
    b.audioSha = d->sha;
    b.audioBytes = d->bytes;
    EXPECT_TRUE(lib_->save(b));
    return b;
  }

  std::string url(const std::string& code, const std::string& rest) {
    return "http://127.0.0.1:" + std::to_string(sharer_->port()) + "/t/" + code + "/" + rest;
  }
  // curl's answer head (-D) and body, as one text: "HEAD\r\n\r\nBODY".
  std::string curl(const std::string& args) { return shell("curl -s -D - " + args); }
};

// The file's modification time, shifted, as an HTTP date.
std::string httpDate(const std::filesystem::path& p, int shiftSeconds) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  const std::time_t secs = st.st_mtime + shiftSeconds;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&secs));
  return buf;
}

TEST_F(Files, RangesConditionsAndHead) {
  const std::string audio = "0123456789abcdefghijklmnopqrstuvwxyz" + std::string(200, '.') + "LAST";
  const Book b = addBook("R", {"ebook R", audio, "[]"});
  const std::string code = offer({b.pairId});
  const std::string u = "'" + url(code, "file/" + b.audioSha) + "'";
  const std::string size = std::to_string(audio.size());
  const auto audioPath = lib_->audioPath(b);

  struct Case {
    const char* row;
    std::string args;
    std::vector<std::string> want;  // pieces that must appear in the head or the body
    std::vector<std::string> absent = {};
  } cases[] = {
      {"whole",
       "",
       {"HTTP/1.1 200 OK", "Content-Length: " + size, "Accept-Ranges: bytes", "Content-Type: audio/mp4",
        "Last-Modified: " + httpDate(audioPath, 0), "\r\n\r\n" + audio},
       {"ETag"}},
      {"one range",
       "-r 10-19",
       {"HTTP/1.1 206", "Content-Range: bytes 10-19/" + size, "Content-Length: 10", "\r\n\r\nabcdefghij"}},
      {"suffix: the last 100 bytes",
       "-r -100",
       {"HTTP/1.1 206", "Content-Length: 100", "\r\n\r\n" + audio.substr(audio.size() - 100)}},
      {"open end", "-r 236-", {"HTTP/1.1 206", "\r\n\r\nLAST"}},
      {"end past the file cut to its end", "-r 236-99999", {"HTTP/1.1 206", "Content-Range: bytes 236-239/" + size}},
      {"several ranges",
       "-r 0-1,10-11",
       {"HTTP/1.1 206", "Content-Type: multipart/byteranges; boundary=", "Content-Range: bytes 0-1/" + size,
        "\r\n\r\n01\r\n", "Content-Range: bytes 10-11/" + size, "\r\n\r\nab\r\n"}},
      {"past the end",
       "-r " + size + "-",
       {"HTTP/1.1 416", "Content-Range: bytes */" + size, "invalid range: failed to overlap"}},
      {"not modified since its time",
       "-H 'If-Modified-Since: " + httpDate(audioPath, 0) + "'",
       {"HTTP/1.1 304", "Last-Modified: "},
       {"Content-Length", "Content-Type"}},
      {"not modified since later", "-H 'If-Modified-Since: " + httpDate(audioPath, 3600) + "'", {"HTTP/1.1 304"}},
      {"modified since earlier", "-H 'If-Modified-Since: " + httpDate(audioPath, -3600) + "'", {"HTTP/1.1 200 OK"}},
      {"unmodified since earlier", "-H 'If-Unmodified-Since: " + httpDate(audioPath, -3600) + "'", {"HTTP/1.1 412"}},
      {"if-range with its date keeps the range",
       "-r 0-1 -H 'If-Range: " + httpDate(audioPath, 0) + "'",
       {"HTTP/1.1 206"}},
      {"if-range with another date sends all",
       "-r 0-1 -H 'If-Range: " + httpDate(audioPath, -60) + "'",
       {"HTTP/1.1 200 OK", "Content-Length: " + size}},
      {"HEAD",
       "-I",
       {"HTTP/1.1 200 OK", "Content-Length: " + size, "Accept-Ranges: bytes", "Content-Type: audio/mp4"},
       {"LAST"}},
  };
  for (const auto& c : cases) {
    const std::string got = curl(c.args + " " + u);
    for (const auto& w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.row << ": no " << w << " in\n" << got;
    for (const auto& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.row << ": " << a << " in\n" << got;
  }
}

TEST_F(Files, LargeFileArrivesWholeAndResumes) {
  const Book b = addLargeBook(200u << 20);
  const std::string code = offer({b.pairId});
  const std::string u = "'" + url(code, "file/" + b.audioSha) + "'";

  const auto whole = dir_ / "whole";
  int status = -1;
  shell("curl -sf -o '" + whole.string() + "' " + u, &status);
  EXPECT_EQ(status, 0);
  auto d = fileSha(whole);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sha, b.audioSha);
  EXPECT_EQ(d->bytes, b.audioBytes);

  // The connection is cut after 50 MB (head exits, curl's writes fail), then curl -C - asks
  // for the rest with a Range and completes the file.
  const auto part = dir_ / "part";
  shell("curl -s " + u + " | head -c 52428800 > '" + part.string() + "'");
  ASSERT_EQ(std::filesystem::file_size(part), 52428800u);
  shell("curl -sf -C - -o '" + part.string() + "' " + u, &status);
  EXPECT_EQ(status, 0);
  d = fileSha(part);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sha, b.audioSha);
}

TEST_F(Files, BookRemovedWhileItsAudioDownloads) {
  const Book b = addLargeBook(32u << 20);
  const std::string code = offer({b.pairId});
  const auto out = dir_ / "download";
  test::Program curl(TV_CURL, {}, {},
                     {"-s", "--limit-rate", "8M", "-o", out.string(), url(code, "file/" + b.audioSha)});
  ASSERT_TRUE(curl.started());
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (curl.running() && (!std::filesystem::exists(out) || std::filesystem::file_size(out) < (1u << 20))) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the first mebibyte has not come in a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(lib_->remove(b.pairId));
  ASSERT_FALSE(std::filesystem::exists(lib_->audioPath(b)));

  // While the download goes on, the server answers others and no longer offers the book.
  EXPECT_EQ(get("/t/" + code + "/file/" + b.audioSha).status, 404);
  EXPECT_EQ(get("/t/" + code + "/pairs").body, R"({"computer":"Test PC","version":1,"pairs":[]})"
                                               "\n");
  const auto st = curl.wait(std::chrono::minutes(5));
  ASSERT_TRUE(st.has_value());
  // The download either completes from the open file (POSIX keeps a removed file readable) or
  // ends early; either way the server goes on serving.
  const auto got = fileSha(out);
  ASSERT_TRUE(got);
  if (*st == 0) {
    EXPECT_EQ(got->sha, b.audioSha);
  } else {
    EXPECT_LT(got->bytes, b.audioBytes);
  }
  const Book next = addBook("Next", {"ebook N", "audio N", "[]"});
  const std::string code2 = offer({next.pairId});
  EXPECT_EQ(get("/t/" + code2 + "/file/" + next.audioSha).body, "audio N");
}

// How many of this process's descriptors are open on path (a removed file's link says so
// after its name).
std::size_t openDescriptorsOn(const std::filesystem::path& path) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with(path.string())) ++n;
  }
  return n;
}

// A phone fetching the audio in ranges reuses one open file; once the library changes (here the
// book is removed) the next request closes it, so a removed book's file is not held open.
TEST_F(Files, TheFileOfRecentRangesStaysOpenUntilTheLibraryChanges) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  if (platform::openFileHoldsFolder()) GTEST_SKIP() << "files are not kept open here";
  const Book b = addLargeBook(1u << 20);
  const Book other = addBook("Other", {"ebook O", "audio O", "[]"});
  const std::string code = offer({b.pairId, other.pairId});
  const std::string target = "/t/" + code + "/file/" + b.audioSha;
  for (int i = 0; i < 3; ++i) {
    const std::string range = "Range: bytes=" + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 9) + "\r\n";
    const test::Answer a = test::rawRequest(sharer_->port(), "GET", target, {}, range);
    EXPECT_EQ(a.status, 206) << "range " << i;
    EXPECT_EQ(a.body.size(), 10u) << "range " << i;
  }
  EXPECT_EQ(openDescriptorsOn(lib_->audioPath(b)), 1u) << "one file for the three ranges, kept";

  ASSERT_TRUE(lib_->remove(b.pairId));
  EXPECT_EQ(get(target).status, 404);
  EXPECT_EQ(get("/t/" + code + "/file/" + other.audioSha).body, "audio O");
  EXPECT_EQ(openDescriptorsOn(lib_->audioPath(b)), 0u) << "the removed book's file is closed";
}

}  // namespace
}  // namespace tv
