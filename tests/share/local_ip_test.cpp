// The choice of the PC's own address among interface lists (through the seam, no real
// interfaces), and localIpFor on the namespace's loopback.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/local_ip.h"
#include "share/netns.h"

namespace tv {
namespace {

using platform::IpAddress;
using platform::NetInterface;

// The parse result is used unchecked, so the text must be a valid dotted IPv4 address.
IpAddress v4(std::string_view text) { return IpAddress::v4(*platform::parseIpv4(text)); }
IpAddress mapped(std::string_view text) {
  const auto b = *platform::parseIpv4(text);
  return IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, b[0], b[1], b[2], b[3]});
}
// fd00::1 is a unique local address, private in the IPv6 sense, so the rows holding it show that
// only IPv4 addresses are chosen.
IpAddress ula() { return IpAddress::v6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}); }

// The values are given by position and must follow the order of NetInterface's fields.
NetInterface up(std::string name, std::vector<IpAddress> addresses) {
  return {std::move(name), 1, true, false, true, std::move(addresses), {}, 1};
}
// Differs from up() in the one flag, so a row using it fails for no other reason than the
// interface's state.
NetInterface down(std::string name, std::vector<IpAddress> addresses) {
  auto i = up(std::move(name), std::move(addresses));
  i.up = false;
  return i;
}
const NetInterface kLoopback{"lo", 1, true, true, false, {v4("127.0.0.1")}, {8}, 1};

// An empty routed address stands for no route. Each row sets what the route lookup and the
// interface listing give, and the address that must come out of the two.
TEST(BestLocalIp, ChoosesAmongRouteAndInterfaces) {
  const struct {
    const char* row;
    std::string routed;
    Result<std::vector<NetInterface>> interfaces;
    std::string want;
  } cases[] = {
      {"the route's address wins", "192.168.1.20", std::vector{up("eth0", {v4("10.0.0.9")})}, "192.168.1.20"},
      {"a public route address is taken as it is", "203.0.113.7", std::vector<NetInterface>{}, "203.0.113.7"},
      {"no route: the private address, not the link-local one", "",
       std::vector{kLoopback, up("eth0", {v4("169.254.3.4")}), up("wlan0", {v4("10.1.2.3")})}, "10.1.2.3"},
      {"a loopback route: the private address", "127.0.0.1",
       std::vector{kLoopback, up("eth0", {v4("169.254.3.4")}), up("wlan0", {v4("10.1.2.3")})}, "10.1.2.3"},
      {"only link-local", "", std::vector{kLoopback, up("eth0", {v4("169.254.3.4")})}, "127.0.0.1"},
      {"listing fails", "", std::unexpected(Error("getifaddrs: boom")), "127.0.0.1"},
      {"the first private address in the system's order", "",
       std::vector{up("eth0", {ula(), v4("192.168.0.5")}), up("eth1", {v4("10.0.0.1")})}, "192.168.0.5"},
      {"an IPv4-mapped IPv6 address counts", "", std::vector{up("eth0", {mapped("192.168.5.5")})}, "192.168.5.5"},
      {"172.16.0.0/12 and nothing beside it", "",
       std::vector{up("eth0", {v4("172.15.255.255"), v4("172.32.0.1"), v4("172.31.9.9")})}, "172.31.9.9"},
      {"public and IPv6 addresses are not private", "",
       std::vector{up("eth0", {v4("11.0.0.1"), ula(), v4("192.169.0.1")})}, "127.0.0.1"},
      {"an interface that is down is passed over", "",
       std::vector{down("eth0", {v4("192.168.9.9")}), up("wlan0", {v4("10.0.0.2")})}, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, and filled by the lambda while bestLocalIp runs, so it can only be
    // compared after that call.
    std::vector<std::string> asked;
    LocalIpSources from{[&](std::string_view peer) {
                          asked.emplace_back(peer);
                          return c.routed;
                        },
                        [&] { return c.interfaces; }};
    EXPECT_EQ(bestLocalIp(from), c.want) << c.row;
    // The route is asked for once and for this one peer, also when the answer is empty or a
    // loopback address and the interfaces decide.
    EXPECT_EQ(asked, std::vector<std::string>{"192.168.0.1"}) << c.row;
  }
}

TEST(LocalIpFor, GivesTheRoutesLocalAddressOrNothing) {
  EXPECT_EQ(localIpFor("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(localIpFor("::1"), "") << "the socket is IPv4 only";
  EXPECT_EQ(localIpFor("[::1]"), "");
  EXPECT_EQ(localIpFor("localhost"), "") << "names are not looked up";
  EXPECT_EQ(localIpFor(""), "");
}

// The namespace check must come first: on a machine with a real route, localIpFor could give a
// real address and both expectations would fail.
TEST(LocalIpFor, NamespaceWithoutRouteFallsBackToLoopback) {
  TV_REQUIRE_NETNS();
  EXPECT_EQ(localIpFor("192.168.0.1"), "") << "only loopback and multicast routes exist here";
  EXPECT_EQ(bestLocalIp(), "127.0.0.1");
}

}  // namespace
}  // namespace tv
