// Sending to a phone through the running program: the phone is a loopback server of the test,
// announced over multicast DNS on lo by Debian's python3-zeroconf as the app announces itself
// while Receive is open. Covers the hello and the share URL it carries, the phone's wrong and
// missing answers, a phone that isn't listed, a name that two devices claim, and the
// typed-address route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "base/json_read.h"
#include "e2e/running_program.h"
#include "share/flooder.h"
#include "share/responder.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::curl;
using test::CurlAnswer;
using test::headerOf;
using test::kControl;

// One request as the phone's server received it.
struct Received {
  std::string requestLine;  // "POST /hello HTTP/1.1"
  std::string contentType;
  std::string body;
};

// The phone's own HTTP server on 127.0.0.1, on a port of the system's choice. It reads each
// request whole and then answers 202 (accept), 200 (ok) or nothing at all (silent: the
// connection stays open until the phone is destroyed). One connection at a time, on its own
// thread; mu_ guards received_ and held_.
class FakePhone {
 public:
  enum class Answer { kAccept, kOk, kSilent };

  explicit FakePhone(Answer answer) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "the phone's server cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePhone() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  int port() const { return port_; }
  std::vector<Received> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void serve() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      Received r = readRequest(c);
      {
        std::lock_guard lock(mu_);
        received_.push_back(r);
        if (answer_ == Answer::kSilent) {
          held_.push_back(c);
          continue;
        }
      }
      const std::string reply = answer_ == Answer::kAccept
                                    ? "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }

  static Received readRequest(int c) {
    std::string data;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return {data, "", ""};
      data.append(buf, static_cast<std::size_t>(n));
    }
    Received r;
    const std::string head = data.substr(0, headEnd + 2);
    r.requestLine = head.substr(0, head.find("\r\n"));
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto field = [&](const std::string& name) -> std::string {
      const auto at = lower.find("\r\n" + name + ":");
      if (at == std::string::npos) return "";
      auto start = at + 2 + name.size() + 1;
      while (head[start] == ' ') ++start;
      return head.substr(start, head.find("\r\n", start) - start);
    };
    r.contentType = field("content-type");
    const std::size_t length = std::stoul("0" + field("content-length"));
    r.body = data.substr(headEnd + 4);
    while (r.body.size() < length) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  const Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;  // guards received_ and held_
  std::vector<Received> received_;
  std::vector<int> held_;
};

class SendE2E : public test::RunningProgram {
 protected:
  void SetUp() override {
    RunningProgram::SetUp();
    if (IsSkipped()) return;
    emma = fileBook("Emma", true).pairId;
    persuasion = fileBook("Persuasion", true).pairId;
    start();
  }

  // POST /api/send with body, sent from a file so that no shell quoting gets in the way.
  CurlAnswer send(const std::string& body) const {
    const auto file = tmp / ("send-" + std::to_string(++sends_) + ".json");
    test::writeFile(file, body);
    return curl("-m 60 -H 'Content-Type: application/json' --data-binary @'" + file.string() + "' " + kControl +
                "/api/send");
  }

  static std::string sendBody(const std::string& phone, const std::vector<std::string>& books) {
    Json v = {{"phone", phone}, {"books", books}};
    return v.dump();
  }

  static Json state() {
    auto a = curl(kControl + "/api/state");
    EXPECT_EQ(a.status, 200);
    auto v = parseJson(a.body);
    return v ? *v : Json();
  }

  // Waits until the state document lists the phone (discovery browses in 6-second windows);
  // false if it never does within a minute.
  static bool listed(const std::string& name) {
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      const Json doc = state();
      for (const Json& p : doc.value("phones", Json::array())) {
        if (p.value("name", "") == name) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The titles of the pairs document under a share URL, fetched as the phone would.
  static std::vector<std::string> offeredTitles(const std::string& url) {
    auto a = curl(url + "pairs");
    EXPECT_EQ(a.status, 200) << url;
    std::vector<std::string> titles;
    if (auto v = parseJson(a.body); v && v->contains("pairs")) {
      for (const Json& p : (*v)["pairs"]) titles.push_back(p.value("title", ""));
    }
    return titles;
  }

  // The share URL the program hands out in this namespace, where loopback is the only network.
  std::regex shareUrl() const {
    const std::string address = state()["address"];
    const std::string port = address.substr(address.rfind(':') + 1);
    return std::regex("http://127\\.0\\.0\\.1:" + port + "/t/[0-9a-f]{24}/");
  }

  std::string emma, persuasion;
  mutable int sends_ = 0;
};

TEST_F(SendE2E, AnnouncedPhoneIsListedAndGetsTheHello) {
  FakePhone phone(FakePhone::Answer::kAccept);
  test::Responder responder;
  responder.add("Eve's iPhone", phone.port(), {"127.0.0.1"});
  ASSERT_TRUE(listed("Eve's iPhone"));

  const auto a = send(sendBody("Eve's iPhone", {persuasion, emma}));
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(headerOf(a, "Content-Type"), "application/json");
  EXPECT_EQ(a.body, "{\"sent\":\"Eve's iPhone\"}\n");

  const auto got = phone.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine, "POST /hello HTTP/1.1");
  EXPECT_EQ(got[0].contentType, "application/json");
  // Compact, keys in this order, no line feed after it.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(got[0].body, m, std::regex(R"re(\{"computer":"([^"]*)","url":"([^"]*)","version":1\})re")))
      << got[0].body;
  EXPECT_EQ(m[1].str(), state()["computer"].get<std::string>());
  const std::string url = m[2].str();
  EXPECT_TRUE(std::regex_match(url, shareUrl())) << url;
  EXPECT_EQ(offeredTitles(url), (std::vector<std::string>{"Persuasion", "Emma"})) << "in the order sent";
}

TEST_F(SendE2E, PhoneThatDoesNotAcceptGets502) {
  FakePhone ok(FakePhone::Answer::kOk);
  FakePhone silent(FakePhone::Answer::kSilent);
  test::Responder responder;
  responder.add("Fay's iPhone", ok.port(), {"127.0.0.1"});
  responder.add("Gil's iPhone", silent.port(), {"127.0.0.1"});
  ASSERT_TRUE(listed("Fay's iPhone"));
  ASSERT_TRUE(listed("Gil's iPhone"));

  const auto wrong = send(sendBody("Fay's iPhone", {emma}));
  EXPECT_EQ(wrong.status, 502);
  EXPECT_EQ(wrong.body, "Fay's iPhone answered 200 OK\n");
  EXPECT_EQ(headerOf(wrong, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ok.received().size(), 1u);

  // The silent phone holds the send for its whole time limit; the control API keeps serving.
  const auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return send(sendBody("Gil's iPhone", {emma})); });
  while (silent.received().empty() && pending.wait_for(0s) != std::future_status::ready)
    std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(curl(kControl + "/api/state").status, 200);
    EXPECT_EQ(curl(kControl + "/").status, 200);
  }
  EXPECT_NE(pending.wait_for(0s), std::future_status::ready) << "answered while the phone was still silent";
  const auto unreachable = pending.get();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.body.rfind("couldn't reach Gil's iPhone: ", 0), 0u) << unreachable.body;
  EXPECT_EQ(unreachable.body.back(), '\n');
  EXPECT_GE(waited, 9500ms) << "the phone was given its 10 seconds";
}

TEST_F(SendE2E, PhoneNotListedGets409) {
  FakePhone phone(FakePhone::Answer::kAccept);
  test::Responder responder;
  responder.add("Eve's iPhone", phone.port(), {"127.0.0.1"});
  ASSERT_TRUE(listed("Eve's iPhone"));
  for (const std::string name : {"eve's iphone", "Eve's iPhone ", "Hal's iPhone"}) {
    const auto a = send(sendBody(name, {emma}));
    EXPECT_EQ(a.status, 409) << name;
    EXPECT_EQ(a.body, name + " isn't showing Receive any more. Open Receive on the phone and try again.\n") << name;
  }
  EXPECT_TRUE(phone.received().empty());
}

// Another device on the network that calls itself by the phone's name (its answers come from
// 127.0.0.9 and name that address): both are listed with their addresses, a send by the name
// alone goes nowhere, and a send that picks the phone by its address reaches it alone.
TEST_F(SendE2E, NameClaimedByTwoDevicesIsSentOnlyByAddress) {
  FakePhone phone(FakePhone::Answer::kAccept);
  test::Responder responder;
  responder.add("Eve's iPhone", phone.port(), {"127.0.0.1"});
  test::Flooder impostor({"--claim", "Eve's iPhone", "127.0.0.9"});
  ASSERT_TRUE(impostor.ready());
  const std::string both =
      R"("phones":[{"name":"Eve's iPhone","address":"127.0.0.1"},{"name":"Eve's iPhone","address":"127.0.0.9"}])";
  std::string doc;
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       doc.find(both) == std::string::npos && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(200ms)) {
    doc = curl(kControl + "/api/state").body;
  }
  EXPECT_NE(doc.find(both), std::string::npos) << doc;

  const auto ambiguous = send(sendBody("Eve's iPhone", {emma}));
  EXPECT_EQ(ambiguous.status, 409);
  EXPECT_EQ(ambiguous.body, "Two devices call themselves Eve's iPhone. Pick the one at your phone's address.\n");
  const auto elsewhere = send(R"({"phone":"Eve's iPhone","address":"127.0.0.7","books":[")" + emma + R"("]})");
  EXPECT_EQ(elsewhere.status, 409);
  EXPECT_EQ(elsewhere.body, "Eve's iPhone isn't showing Receive any more. Open Receive on the phone and try again.\n");
  EXPECT_TRUE(phone.received().empty());

  const auto picked = send(R"({"phone":"Eve's iPhone","address":"127.0.0.1","books":[")" + emma + R"("]})");
  EXPECT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(picked.body, "{\"sent\":\"Eve's iPhone\"}\n");
  EXPECT_EQ(phone.received().size(), 1u);
}

TEST_F(SendE2E, TypedAddressRouteAnswersAWorkingShareURL) {
  const auto first = send(sendBody("", {emma, persuasion}));
  const auto second = send(sendBody("", {persuasion}));
  std::vector<std::string> urls;
  for (const auto& a : {first, second}) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(headerOf(a, "Content-Type"), "application/json");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(a.body, m, std::regex(R"re(\{"url":"([^"]*)"\}\n)re"))) << a.body;
    EXPECT_TRUE(std::regex_match(m[1].str(), shareUrl())) << m[1];
    urls.push_back(m[1].str());
  }
  EXPECT_NE(urls[0], urls[1]) << "every send files an offer under a new code";
  EXPECT_EQ(offeredTitles(urls[0]), (std::vector<std::string>{"Emma", "Persuasion"}));
  EXPECT_EQ(offeredTitles(urls[1]), (std::vector<std::string>{"Persuasion"}));
}

}  // namespace
}  // namespace tv
