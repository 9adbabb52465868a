/*
 * Supplies the POSIX side of the UDP socket and the interface list. The functions in detail wrap
 * the socket calls and turn errno into error values. A socket is made non-blocking as it is
 * opened, which lets receive answer nullopt instead of waiting; waitReadable does the waiting. The
 * arrival interface comes as control data beside a datagram, so askForArrivalInterface has to be
 * applied to a socket before receive can find it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"
#include "platform/socket_calls.h"

namespace tv::platform {

namespace {

// Must run before another call can change errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

Error sysError(std::string_view op) { return Error::system(op, "", lastError()); }

using detail::fromSockaddr;
using detail::toEndpoint;

int fd(std::intptr_t h) { return static_cast<int>(h); }

// The number of leading one bits of a netmask; a host route when there is none.
std::uint8_t prefixLength(const sockaddr* mask, IpFamily family) {
  const auto m = fromSockaddr(mask);
  if (!m || m->family != family) return family == IpFamily::kV4 ? 32 : 128;
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < (family == IpFamily::kV4 ? 4u : 16u); ++i) {
    for (std::uint8_t b = m->bytes[i]; b & 0x80; b = static_cast<std::uint8_t>(b << 1)) ++bits;
    if (m->bytes[i] != 0xff) break;
  }
  return bits;
}

}  // namespace

namespace detail {

Result<std::intptr_t> openDatagramSocket(IpFamily family) {
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  // SOCK_CLOEXEC keeps the descriptor from staying open in programs this process starts with exec.
  const int s = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) return fail(sysError("socket"));
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
    // The error is built before ::close, which may overwrite errno.
    const Error e = sysError("fcntl");
    ::close(s);
    return fail(e);
  }
  return s;
}

Status askForArrivalInterface(std::intptr_t s, IpFamily family) {
  if (family == IpFamily::kV4) {
#ifdef IP_PKTINFO
    return setOption(s, IPPROTO_IP, IP_PKTINFO, 1, "setsockopt IP_PKTINFO");
#else
    // Without IP_PKTINFO this is still success; receive then leaves interfaceIndex at 0 for IPv4.
    return {};
#endif
  }
  return setOption(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1, "setsockopt IPV6_RECVPKTINFO");
}

Status sharePort(std::intptr_t s) {
  if (auto st = setOption(s, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt SO_REUSEADDR"); !st) return st;
#ifdef SO_REUSEPORT
  // Responders that ask only for SO_REUSEPORT can share the port with us too.
  if (auto st = setOption(s, SOL_SOCKET, SO_REUSEPORT, 1, "setsockopt SO_REUSEPORT"); !st) return st;
#endif
  return {};
}

Status joinIpv4Group(std::intptr_t s, const IpAddress& group, const NetInterface& on) {
#ifdef __linux__
  // Linux can name the interface by index, whatever addresses it has; the other branch names it by
  // its first IPv4 address. The address bytes are already in network order, so they are copied as
  // they are.
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, group.bytes.data(), 4);
  m.imr_ifindex = static_cast<int>(on.index);
#else
  ip_mreq m{};
  std::memcpy(&m.imr_multiaddr, group.bytes.data(), 4);
  for (const auto& a : on.addresses) {
    if (a.family == IpFamily::kV4) {
      std::memcpy(&m.imr_interface, a.bytes.data(), 4);
      break;
    }
  }
#endif
  return setOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, m, "setsockopt IP_ADD_MEMBERSHIP");
}

Status setIpv4MulticastInterface(std::intptr_t s, const NetInterface& on, int hops) {
#ifdef __linux__
  ip_mreqn m{};
  m.imr_ifindex = static_cast<int>(on.index);
#else
  in_addr m{};
  for (const auto& a : on.addresses) {
    if (a.family == IpFamily::kV4) {
      std::memcpy(&m, a.bytes.data(), 4);
      break;
    }
  }
#endif
  if (auto st = setOption(s, IPPROTO_IP, IP_MULTICAST_IF, m, "setsockopt IP_MULTICAST_IF"); !st) return st;
  // BSD systems expect an unsigned char for these two options, so the type matters to the size
  // passed on. The cast keeps the low eight bits of hops, so callers need to stay within 0 to 255.
  const unsigned char ttl = static_cast<unsigned char>(hops), loop = 1;
  if (auto st = setOption(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl, "setsockopt IP_MULTICAST_TTL"); !st) return st;
  return setOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, loop, "setsockopt IP_MULTICAST_LOOP");
}

std::error_code setSocketOption(std::intptr_t s, int level, int name, const void* value, std::size_t size) {
  if (::setsockopt(fd(s), level, name, value, static_cast<socklen_t>(size)) != 0) return lastError();
  return {};
}

std::error_code bindSocket(std::intptr_t s, const sockaddr_storage& address, int length) {
  if (::bind(fd(s), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
    return lastError();
  }
  return {};
}

std::error_code connectSocket(std::intptr_t s, const sockaddr_storage& address, int length) {
  if (::connect(fd(s), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
    return lastError();
  }
  return {};
}

std::error_code socketName(std::intptr_t s, sockaddr_storage& address) {
  socklen_t len = sizeof address;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&address), &len) != 0) return lastError();
  return {};
}

std::error_code sendDatagram(std::intptr_t s, std::span<const std::uint8_t> data, const sockaddr_storage& to,
                             int length) {
  // MSG_NOSIGNAL asks for an error return in place of a SIGPIPE that would end the process.
  if (::sendto(fd(s), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               static_cast<socklen_t>(length)) < 0) {
    return lastError();
  }
  return {};
}

}  // namespace detail

Result<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return fail(sysError("getifaddrs"));
  std::vector<NetInterface> out;
  // getifaddrs gives an entry per address, so an interface's name can recur; entries of the same
  // name are merged into one NetInterface, its flags taken from the first.
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    NetInterface* ifc = nullptr;
    for (auto& o : out) {
      if (o.name == i->ifa_name) ifc = &o;
    }
    if (!ifc) {
      // The pointer into out is used only within this pass, since a later emplace_back may move
      // the elements.
      ifc = &out.emplace_back();
      ifc->name = i->ifa_name;
      ifc->index = if_nametoindex(i->ifa_name);
      ifc->ipv4Index = ifc->index;
      ifc->up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
      ifc->loopback = i->ifa_flags & IFF_LOOPBACK;
      ifc->multicast = i->ifa_flags & IFF_MULTICAST;
    }
    if (auto a = fromSockaddr(i->ifa_addr)) {
      // Both lists grow together, which keeps the positions matched as onLink needs.
      ifc->addresses.push_back(*a);
      ifc->prefixLengths.push_back(prefixLength(i->ifa_netmask, a->family));
    }
  }
  freeifaddrs(list);
  return out;
}

void UdpSocket::close() {
  // A moved-from socket holds kInvalid, so its destructor closes nothing; resetting the handle
  // makes a second close harmless too.
  if (handle_ != kInvalid) ::close(fd(handle_));
  handle_ = kInvalid;
}

Result<std::optional<Datagram>> UdpSocket::receive(std::span<std::uint8_t> buffer) {
  sockaddr_storage ss{};
  iovec iov{buffer.data(), buffer.size()};
  // Aligned for cmsghdr because the CMSG macros read headers straight out of this buffer.
  alignas(cmsghdr) char control[256];
  msghdr msg{};
  msg.msg_name = &ss;
  msg.msg_namelen = sizeof ss;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  int flags = 0;
#ifdef MSG_TRUNC
  flags |= MSG_TRUNC;  // Linux: the datagram's real length comes back, so a cut is seen
#endif
  const ssize_t n = ::recvmsg(fd(handle_), &msg, flags);
  if (n < 0) {
    // An interrupted read is reported like an empty queue, not as a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    return fail(sysError("recvmsg"));
  }
  Datagram d;
  const auto got = static_cast<std::size_t>(n);
  // On Linux a 2000-byte datagram read into 1500 bytes returns 2000, so truncated is set and size
  // is cut to 1500. Where the real length is not returned, the flag in msg_flags shows the cut.
  d.truncated = got > buffer.size() || (msg.msg_flags & MSG_TRUNC);
  d.size = got > buffer.size() ? buffer.size() : got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
#ifdef IP_PKTINFO
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out because CMSG_DATA need not be aligned for the structure.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      d.interfaceIndex = static_cast<std::uint32_t>(info.ipi_ifindex);
    }
#endif
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      d.interfaceIndex = info.ipi6_ifindex;
    }
  }
  const auto from = toEndpoint(ss);
  if (!from) return std::nullopt;
  d.from = *from;
  return d;
}

Result<std::vector<bool>> waitReadable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  for (const UdpSocket* s : sockets) fds.push_back({fd(s->handle_), POLLIN, 0});
  const int n = ::poll(fds.data(), fds.size(), detail::waitMilliseconds(timeout));
  std::vector<bool> ready(sockets.size(), false);
  if (n < 0) {
    // A signal ends the wait early and looks like a timeout: all flags are false.
    if (errno == EINTR) return ready;
    return fail(sysError("poll"));
  }
  // POLLERR counts as readable so that the caller goes on to receive, where the socket's pending
  // error is returned.
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents & (POLLIN | POLLERR);
  return ready;
}

}  // namespace tv::platform
