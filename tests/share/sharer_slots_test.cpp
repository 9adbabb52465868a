// The share server keeps room for the phone: LAN hosts holding every keep-alive connection a
// stranger may (requests that name no live code) cannot keep it at 503. Two stranger addresses
// on loopback, short settings; nothing here asserts how long anything took.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http/support.h"
#include "share_fixture.h"
#include "support/in_netns.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using http::test::RawClient;

class Slots : public test::ShareFixture {
 protected:
  void SetUp() override {
    if (!test::inNetns()) GTEST_SKIP() << "opens sockets from several loopback addresses: run inside scripts/in-netns";
    ShareFixture::SetUp();
    book_ = addBook("A", {"ebook A", "audio A", "words A"});
  }

  void start(std::chrono::milliseconds strangersIdle) {
    http::ServerSettings s = Sharer::serverSettings();
    s.maxConnections = 8;
    s.maxUntrustedPerPeer = 2;
    s.keptForTrusted = 3;
    s.untrustedIdleDeadline = strangersIdle;
    ASSERT_TRUE(sharer_->start(s));
    code_ = offer({book_.pairId});
  }

  // One keep-alive request on c; its status (0 when the connection failed).
  static int ask(RawClient& c, const std::string& target) {
    c.send("GET " + target + " HTTP/1.1\r\nHost: pc.test\r\n\r\n");
    return c.read().status;
  }

  // Connections from one address, each kept open after a request that names no live code,
  // until the server refuses one (or a bound far above any cap is reached).
  std::vector<std::unique_ptr<RawClient>> holdAll(const char* from) {
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 32; ++i) {
      auto c = std::make_unique<RawClient>(port(), "127.0.0.1", from);
      if (ask(*c, "/t/" + std::string(24, '0') + "/pairs") != 403) break;
      held.push_back(std::move(c));
    }
    return held;
  }

  std::string pairs() const { return "/t/" + code_ + "/pairs"; }
  // The share server's port (a TCP port, so it fits).
  std::uint16_t port() const { return static_cast<std::uint16_t>(sharer_->port()); }

  Book book_;
  std::string code_;
};

TEST_F(Slots, TwoAddressesCannotKeepThePhoneOut) {
  start(60s);
  const auto first = holdAll("127.0.0.2");
  const auto second = holdAll("127.0.0.3");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 2u);

  // The phone is served, on connections it keeps, in the places strangers may not take.
  RawClient phone(port(), "127.0.0.1", "127.0.0.4");
  ASSERT_EQ(ask(phone, pairs()), 200);
  std::vector<std::unique_ptr<RawClient>> more;
  for (int i = 0; i < 3; ++i) {
    more.push_back(std::make_unique<RawClient>(port(), "127.0.0.1", "127.0.0.4"));
    EXPECT_EQ(ask(*more.back(), "/t/" + code_ + "/file/" + book_.audioSha), 200) << "phone connection " << i + 2;
  }
  EXPECT_EQ(ask(phone, "/t/" + code_ + "/transcript/" + book_.pairId), 200);

  // A third address (a phone not yet known, say) takes the place of a connection of one that
  // holds two; the phone's connections are left alone.
  RawClient third(port(), "127.0.0.1", "127.0.0.5");
  EXPECT_EQ(ask(third, "/t/" + std::string(24, '0') + "/pairs"), 403);
  EXPECT_TRUE(first[0]->atEnd()) << "127.0.0.2's oldest connection gave its place up";
  EXPECT_EQ(ask(phone, pairs()), 200);
  for (auto& c : more) EXPECT_EQ(ask(*c, pairs()), 200);
}

TEST_F(Slots, StrangersIdleBrieflyThePhoneDoesNot) {
  start(200ms);
  RawClient stranger(port(), "127.0.0.1", "127.0.0.2");
  ASSERT_EQ(ask(stranger, "/t/" + std::string(24, '0') + "/pairs"), 403);
  EXPECT_TRUE(stranger.atEnd()) << "a stranger's idle connection is closed";

  RawClient phone(port(), "127.0.0.1", "127.0.0.4");
  ASSERT_EQ(ask(phone, pairs()), 200);
  EXPECT_FALSE(phone.closedWithin(1000));
  EXPECT_EQ(ask(phone, pairs()), 200);
}

}  // namespace
}  // namespace tv
