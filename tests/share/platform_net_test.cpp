// The socket and interface seam on this system: address texts, the namespace's interface list,
// and UDP sockets on loopback (port sharing, datagrams, waiting, cut datagrams).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "share/netns.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;

// Each 16-bit group fills two bytes, high byte first, as addresses lie on the wire: 0xfe80 becomes
// 0xfe, 0x80. Fewer than eight groups leave the tail zero; more than eight would run past the
// array, since i is not checked.
Ipv6Bytes groups(std::initializer_list<std::uint16_t> g) {
  Ipv6Bytes b{};
  std::size_t i = 0;
  for (auto v : g) {
    b[i++] = static_cast<std::uint8_t>(v >> 8);
    b[i++] = static_cast<std::uint8_t>(v);
  }
  return b;
}

TEST(NetText, FormatsIPv6Canonically) {
  // The rows also pin lower-case digits and dropped leading zeros: 0xABCD prints as abcd and
  // 0x0db8 as db8. In the last row the five zero groups between ffff and 10 shrink to one "::".
  const struct {
    Ipv6Bytes in;
    const char* want;
  } cases[] = {
      {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
      {groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},  // the first of equal runs
      {groups({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},    // the longest run
      {groups({1, 0, 1, 0, 1, 0, 1, 0}), "1:0:1:0:1:0:1:0"},             // single zeros stay
      {groups({0xABCD, 0xffff, 0, 0, 0, 0, 0, 0x10}), "abcd:ffff::10"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIpv6(c.in), c.want);
}

TEST(NetText, ParsesDottedIPv4Strictly) {
  EXPECT_EQ(parseIpv4("192.168.0.1"), (Ipv4Bytes{192, 168, 0, 1}));
  EXPECT_EQ(parseIpv4("0.0.0.0"), (Ipv4Bytes{0, 0, 0, 0}));
  EXPECT_EQ(parseIpv4("255.255.255.255"), (Ipv4Bytes{255, 255, 255, 255}));
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "a.b.c.d",
                          "1..2.3", "1.2.3.", "1000.1.1.1", "::1"}) {
    EXPECT_EQ(parseIpv4(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(formatIpv4({10, 0, 20, 255}), "10.0.20.255");
}

TEST(NetText, IPv4FormOfMappedAddressesOnly) {
  EXPECT_EQ(ipv4Form(IpAddress::v4({10, 1, 2, 3})), (Ipv4Bytes{10, 1, 2, 3}));
  EXPECT_EQ(ipv4Form(IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3})), (Ipv4Bytes{10, 1, 2, 3}));
  // The same last four bytes without 0xff, 0xff before them are not a mapped address.
  EXPECT_EQ(ipv4Form(IpAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3})), std::nullopt);
  EXPECT_EQ(ipv4Form(IpAddress::v6(groups({0xfe80, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}))), std::nullopt);
}

TEST(NetInterfaces, NamespaceHasLoopbackOnlyUpWithMulticast) {
  TV_REQUIRE_NETNS();
  auto list = listInterfaces();
  ASSERT_TRUE(list) << list.error().text();
  // Stops the test on an empty list, on which front() would be undefined.
  ASSERT_EQ(list->size(), 1u);
  const NetInterface& lo = list->front();
  EXPECT_EQ(lo.name, "lo");
  EXPECT_GT(lo.index, 0u);
  EXPECT_TRUE(lo.up);
  EXPECT_TRUE(lo.loopback);
  EXPECT_TRUE(lo.multicast);
  EXPECT_NE(std::find(lo.addresses.begin(), lo.addresses.end(), IpAddress::v4({127, 0, 0, 1})), lo.addresses.end());
  EXPECT_NE(std::find(lo.addresses.begin(), lo.addresses.end(), IpAddress::v6(groups({0, 0, 0, 0, 0, 0, 0, 1}))),
            lo.addresses.end());
}

TEST(UdpSockets, SharePortsSendReceiveAndWait) {
  auto a = UdpSocket::open(IpFamily::kV4);
  ASSERT_TRUE(a);
  // Port 0 lets the system choose a free port, so tests running side by side do not collide;
  // localEndpoint() then tells which one it was.
  ASSERT_TRUE(a->bind(0, true));
  const auto port = a->localEndpoint()->port;
  ASSERT_NE(port, 0);
  auto b = UdpSocket::open(IpFamily::kV4);
  ASSERT_TRUE(b->bind(port, true)) << "a second sharing socket may hold the port";
  auto c = UdpSocket::open(IpFamily::kV4);
  // Holds only while a and b are still open on the port.
  EXPECT_FALSE(c->bind(port, false)) << "one that does not ask to share may not";

  auto receiver = UdpSocket::open(IpFamily::kV4);
  ASSERT_TRUE(receiver->bind(0, false));
  const Endpoint to{IpAddress::v4({127, 0, 0, 1}), receiver->localEndpoint()->port};
  std::vector<std::uint8_t> buf(16);
  UdpSocket* waitOn[] = {&*receiver};
  // value() unwraps the call's result; the nullopt inside means that no datagram was there, which
  // is not an error.
  EXPECT_EQ(receiver->receive(buf).value(), std::nullopt) << "nothing waiting: no blocking";
  EXPECT_EQ(waitReadable(waitOn, 0ms).value(), std::vector<bool>{false});

  const std::vector<std::uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(a->sendTo(to, hello));
  // Since receive() does not block, wait for the datagram first; the ten seconds are only an upper
  // limit.
  EXPECT_EQ(waitReadable(waitOn, 10s).value(), std::vector<bool>{true});
  auto got = receiver->receive(buf);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->from, (Endpoint{IpAddress::v4({127, 0, 0, 1}), port}));
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<long>((*got)->size)), hello);
  EXPECT_FALSE((*got)->truncated);

  // 40 bytes into a buffer of 16: the receiver gets the first 16, is told of the cut, and size
  // counts the bytes stored, not those sent.
  ASSERT_TRUE(a->sendTo(to, std::vector<std::uint8_t>(40, 'x')));
  ASSERT_TRUE(waitReadable(waitOn, 10s).value()[0]);
  got = receiver->receive(buf);
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->truncated);
  EXPECT_EQ((*got)->size, buf.size());
}

TEST(UdpSockets, ConnectPicksTheLocalAddressWithoutSending) {
  auto s = UdpSocket::open(IpFamily::kV4);
  // Connecting a UDP socket only fixes its peer and makes the system pick a route and source
  // address, so nothing needs to listen on port 9.
  ASSERT_TRUE(s->connect({IpAddress::v4({127, 0, 0, 1}), 9}));
  EXPECT_EQ(s->localEndpoint()->address, IpAddress::v4({127, 0, 0, 1}));
  auto six = UdpSocket::open(IpFamily::kV6);
  ASSERT_TRUE(six);
  EXPECT_TRUE(six->bind(0, false)) << "an IPv6 socket beside IPv4 ones";
}

}  // namespace
}  // namespace tv::platform
