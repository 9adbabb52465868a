// sayHello against a phone of the test's own on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "share_fixture.h"

namespace tv {
namespace {

// A phone that takes one connection, reads the request whole and answers it with `answer`
// (raw bytes), keeping the connection open for `hold` afterwards; with an empty answer it holds
// the connection without a word until the client gives up. It waits 30 s at most for the
// connection and for each piece of the request (far beyond the hello's own ten seconds), so
// that a hello that never comes fails the test rather than hanging it.
class Phone {
 public:
  explicit Phone(std::string answer, std::chrono::milliseconds hold = {}, int family = AF_INET)
      : answer_(std::move(answer)), hold_(hold) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(ss);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(ss);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    }
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
    if (ok_) thread_ = std::thread([this] { serveOne(); });
  }
  ~Phone() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  // The request as received; valid once the exchange is over.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serveOne() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30'000) != 1) {
      ADD_FAILURE() << "no connection came to the phone within 30 s";
      return;
    }
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    const timeval limit{30, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[4096];
    std::size_t want = std::string::npos;
    while (request_.size() < want) {
      const auto n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ADD_FAILURE() << "the hello stalled for 30 s after " << request_.size() << " bytes";
      }
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      const auto end = request_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        const auto cl = request_.find("Content-Length: ");
        want = end + 4 + (cl < end ? std::stoul(request_.substr(cl + 16)) : 0);
      }
    }
    if (!answer_.empty()) {
      (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(hold_);
    } else {
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ADD_FAILURE() << "the client did not give up on the silent phone within 30 s";
      }
    }
    ::close(c);
  }

  std::string answer_;
  std::chrono::milliseconds hold_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::string request_;
  std::thread thread_;
};

class Hello : public test::ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    start();
  }
};

std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST_F(Hello, Accepted) {
  Phone phone("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(phone.ok());
  const std::string code = offer({"x"});
  EXPECT_TRUE(sharer_->sayHello("Anna's phone", "127.0.0.1", phone.port(), code));
  const std::string req = phone.request();
  EXPECT_TRUE(req.starts_with("POST /hello HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(phone.port()) + "\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << req;
  EXPECT_EQ(bodyOf(req), R"({"computer":"Test PC","url":"http://127.0.0.1:)" + std::to_string(sharer_->port()) + "/t/" +
                             code + R"(/","version":1})");
}

TEST_F(Hello, LongComputerNameSentWithoutWaitingForContinue) {
  Phone phone("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(phone.ok());
  auto sharer = std::make_shared<Sharer>(lib_, std::string(3000, 'n'));
  ASSERT_TRUE(sharer->sayHello("P", "127.0.0.1", phone.port(), "c"));
  const std::string req = phone.request();
  EXPECT_EQ(req.find("Expect:"), std::string::npos) << req;
  EXPECT_NE(bodyOf(req).find(std::string(3000, 'n')), std::string::npos);
}

TEST_F(Hello, AcceptedWithABodyThatIsNotRead) {
  // 202 with a body announced and not sent whole for a while: the hello succeeds once the head
  // is in, without waiting for the body.
  Phone phone("HTTP/1.1 202 Accepted\r\nContent-Length: 1000000\r\n\r\npartial", std::chrono::seconds(1));
  ASSERT_TRUE(phone.ok());
  EXPECT_TRUE(sharer_->sayHello("P", "127.0.0.1", phone.port(), offer({})));
}

TEST_F(Hello, IPv6Phone) {
  Phone phone("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", {}, AF_INET6);
  if (!phone.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_TRUE(sharer_->sayHello("P", "::1", phone.port(), offer({})));
  EXPECT_NE(phone.request().find("\r\nHost: [::1]:" + std::to_string(phone.port()) + "\r\n"), std::string::npos);
}

TEST_F(Hello, OtherAnswersAndFailures) {
  struct Case {
    const char* row;
    std::string answer;
    std::string want;
  } cases[] = {
      {"200 is not acceptance", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "Pixel answered 200 OK"},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "Pixel answered 404 Not Found"},
      // The standard phrase of the code, whatever the phone wrote.
      {"own phrase", "HTTP/1.1 503 Busy Now\r\nContent-Length: 0\r\n\r\n", "Pixel answered 503 Service Unavailable"},
      {"redirects are not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n",
       "Pixel answered 302 Found"},
  };
  for (const auto& c : cases) {
    Phone phone(c.answer);
    ASSERT_TRUE(phone.ok());
    const auto st = sharer_->sayHello("Pixel", "127.0.0.1", phone.port(), offer({}));
    ASSERT_FALSE(st) << c.row;
    EXPECT_EQ(st.error().text(), c.want) << c.row;
  }

  // Nobody listens: refused at once.
  int closedPort;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closedPort = ntohs(a.sin_port);
    ::close(fd);
  }
  const auto st = sharer_->sayHello("Pixel", "127.0.0.1", closedPort, offer({}));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("couldn't reach Pixel: ")) << st.error().text();
}

// The program waits ten seconds for a phone; the test shortens the wait to keep the suite quick.
TEST_F(Hello, SilentPhoneGivesUpAfterTheTimeOut) {
  EXPECT_EQ(Sharer::kHelloTimeout, std::chrono::seconds(10));
  constexpr std::chrono::milliseconds kShort{600};
  sharer_->setHelloTimeout(kShort);
  Phone phone("");
  ASSERT_TRUE(phone.ok());
  const auto began = std::chrono::steady_clock::now();
  const auto st = sharer_->sayHello("Mute", "127.0.0.1", phone.port(), offer({}));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("couldn't reach Mute: ")) << st.error().text();
  EXPECT_GE(took, kShort - std::chrono::milliseconds(100));
  EXPECT_NE(bodyOf(phone.request()), "");
}

}  // namespace
}  // namespace tv
