// The UDP socket as both systems share it: the socket addresses, the IPv6 options and the
// error texts are the same for BSD sockets and Winsock; socket_calls.h holds what is not.
#include <cstring>

#include "platform/net.h"
#include "platform/socket_calls.h"

namespace tv::platform {

using detail::setOption;
using detail::toEndpoint;
using detail::toSockaddr;

// The handle goes into a UdpSocket at once and the options follow; the first step to fail ends the
// open with its error.
Result<UdpSocket> UdpSocket::open(IpFamily family) {
  const auto handle = detail::openDatagramSocket(family);
  if (!handle) return fail(handle.error());
  UdpSocket sock(*handle, family);
  if (family == IpFamily::kV6) {
    // An IPv6 socket limited to IPv6 leaves the same port free for a separate IPv4 socket and
    // never sees IPv4 peers as mapped addresses.
    if (auto st = setOption(sock.handle_, IPPROTO_IPV6, IPV6_V6ONLY, 1, "setsockopt IPV6_V6ONLY"); !st) {
      return fail(st.error());
    }
  }
  if (auto st = detail::askForArrivalInterface(sock.handle_, family); !st) return fail(st.error());
  return sock;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Moving a socket onto itself must skip the close, which would end the very handle being kept.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    family_ = other.family_;
    // The source gives up the handle, so that its own close does nothing and the handle has one
    // owner.
    other.handle_ = kInvalid;
  }
  return *this;
}

Status UdpSocket::bind(std::uint16_t port, bool share) {
  // Sharing has to be set before the bind, which is when the system checks whether the port is
  // taken.
  if (share) {
    if (auto st = detail::sharePort(handle_); !st) return st;
  }
  Endpoint any{family_ == IpFamily::kV4 ? IpAddress::v4({}) : IpAddress::v6({}), port};
  sockaddr_storage ss;
  const int len = toSockaddr(any, ss);
  if (const auto ec = detail::bindSocket(handle_, ss, len)) return fail(Error::system("bind", "", ec));
  return {};
}

// Connecting UDP sends nothing: it fixes the peer, limits what is received to that peer and makes
// the system choose a local address, which localEndpoint then reports.
Status UdpSocket::connect(const Endpoint& peer) {
  sockaddr_storage ss;
  const int len = toSockaddr(peer, ss);
  if (const auto ec = detail::connectSocket(handle_, ss, len)) return fail(Error::system("connect", "", ec));
  return {};
}

Result<Endpoint> UdpSocket::localEndpoint() const {
  sockaddr_storage ss{};
  if (const auto ec = detail::socketName(handle_, ss)) return fail(Error::system("getsockname", "", ec));
  const auto e = toEndpoint(ss);
  if (!e) return fail("getsockname: unknown address family");
  return *e;
}

Status UdpSocket::joinGroup(const IpAddress& group, const NetInterface& on) {
  if (family_ == IpFamily::kV4) return detail::joinIpv4Group(handle_, group, on);
  ipv6_mreq m{};
  // The group must be of the socket's own family, here the full 16 bytes of an IPv6 address.
  std::memcpy(&m.ipv6mr_multiaddr, group.bytes.data(), 16);
  m.ipv6mr_interface = on.index;
  return setOption(handle_, IPPROTO_IPV6, IPV6_JOIN_GROUP, m, "setsockopt IPV6_JOIN_GROUP");
}

// A failure part way leaves the options set before it in force.
Status UdpSocket::setMulticastInterface(const NetInterface& on, int hops) {
  if (family_ == IpFamily::kV4) return detail::setIpv4MulticastInterface(handle_, on, hops);
  const unsigned index = on.index;
  const int loop = 1;
  if (auto st = setOption(handle_, IPPROTO_IPV6, IPV6_MULTICAST_IF, index, "setsockopt IPV6_MULTICAST_IF"); !st) {
    return st;
  }
  if (auto st = setOption(handle_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops, "setsockopt IPV6_MULTICAST_HOPS"); !st) {
    return st;
  }
  return setOption(handle_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loop, "setsockopt IPV6_MULTICAST_LOOP");
}

Status UdpSocket::setReceiveBuffer(int bytes) {
  return setOption(handle_, SOL_SOCKET, SO_RCVBUF, bytes, "setsockopt SO_RCVBUF");
}

Status UdpSocket::sendTo(const Endpoint& to, std::span<const std::uint8_t> data) {
  sockaddr_storage ss;
  const int len = toSockaddr(to, ss);
  if (const auto ec = detail::sendDatagram(handle_, data, ss, len)) return fail(Error::system("sendto", "", ec));
  return {};
}

}  // namespace tv::platform
