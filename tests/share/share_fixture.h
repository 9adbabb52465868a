// Test support for the share server: a library in a temporary folder with books whose files
// really exist, a Sharer started on it, and a raw HTTP/1.1 client that sends a request-target
// exactly as written (no path cleaning, no encoding), so the server's own path handling is what
// is tested.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "library/library.h"
#include "platform/digest.h"
#include "share/sharer.h"
#include "support/temp_dir.h"

namespace tv::test {

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; the last value wins
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends "METHOD TARGET HTTP/1.1" with extra header lines and body to 127.0.0.1:port, with
// Connection: close, and reads the answer to the end of the connection. A server that stays
// silent for 30 s (a bound no real answer comes near) fails the test instead of hanging it.
inline Answer rawRequest(int port, const std::string& method, const std::string& target, const std::string& body = {},
                         const std::string& extraHeaders = {}) {
  Answer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: phone.test\r\nConnection: close\r\n" + extraHeaders;
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  for (std::size_t sent = 0; sent < req.size();) {
    const auto n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ADD_FAILURE() << method << " " << target << ": the server sent nothing for 30 s (" << raw.size()
                  << " bytes before)";
  }
  ::close(fd);

  const auto end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  a.body = raw.substr(end + 4);
  return a;
}

inline std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// A book whose ebook, audio and (when synced) word list are real files in the library.
struct BookFiles {
  std::string ebook = "ebook bytes";
  std::string audio = "audio bytes";
  std::string words = R"({"words":[]})";
};

class ShareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = *openLibrary(dir_ / "library");
    sharer_ = std::make_shared<Sharer>(lib_, "Test PC");
  }

  void start() { ASSERT_TRUE(sharer_->start()); }

  // Files a book with the given files; synced unless words is empty. Returns the record.
  Book addBook(const std::string& title, const BookFiles& f, const std::string& bookName = "book.epub",
               const std::string& audioName = "audio.m4b") {
    Book b;
    b.title = title;
    b.bookName = bookName;
    b.audioName = audioName;
    b.bookSha = sha256Hex(f.ebook);
    b.bookBytes = static_cast<std::int64_t>(f.ebook.size());
    b.audioSha = sha256Hex(f.audio);
    b.audioBytes = static_cast<std::int64_t>(f.audio.size());
    b.pairId = pairId(b.bookSha, b.audioSha);
    b.durationSec = 61.5;
    writeFile(lib_->bookPath(b), f.ebook);
    writeFile(lib_->audioPath(b), f.audio);
    if (!f.words.empty()) {
      writeFile(lib_->wordsPath(b), f.words);
      b.wordsSha = sha256Hex(f.words);
      b.wordsBytes = static_cast<std::int64_t>(f.words.size());
      b.syncedAt = *parseRfc3339("2024-03-05T07:08:09Z");
    }
    EXPECT_TRUE(lib_->save(b));
    return b;
  }

  std::string offer(std::vector<std::string> ids) { return *sharer_->offer(std::move(ids)); }

  Answer get(const std::string& target, const std::string& method = "GET", const std::string& body = {}) {
    return rawRequest(sharer_->port(), method, target, body);
  }

  TempDir dir_;
  std::shared_ptr<Library> lib_;
  std::shared_ptr<Sharer> sharer_;
};

}  // namespace tv::test
