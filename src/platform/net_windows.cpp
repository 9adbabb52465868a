// Winsock 2 and the IP helper: winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>

#include <cstring>
#include <mutex>

#include "platform/net.h"
#include "platform/socket_calls.h"
#include "platform/windows_text.h"
#include "platform/winsock_start.h"

#ifndef SIO_UDP_CONNRESET
// Defined here only for SDK headers that lack it; openDatagramSocket passes it to WSAIoctl.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tv::platform {

// Every openDatagramSocket call comes through here, but the flag lets WSAStartup run once in the
// process; a thread that arrives during that run waits until it is done.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

namespace {

std::error_code lastError() { return std::error_code(WSAGetLastError(), std::system_category()); }

// The default argument is evaluated at each call, so the one-argument form belongs right after the
// failing call, before another Winsock call can replace the code. listInterfaces passes its code
// itself, as GetAdaptersAddresses returns it.
Error wsaError(std::string_view op, int err = WSAGetLastError()) {
  return Error::system(op, "", std::error_code(err, std::system_category()));
}

SOCKET sock(std::intptr_t h) { return static_cast<SOCKET>(h); }

using detail::fromSockaddr;
using detail::toEndpoint;

// The interface's first IPv4 address in network order, or its index in the 0.0.0.x form that
// Winsock accepts in place of an address.
in_addr ipv4Interface(const NetInterface& on) {
  in_addr a{};
  for (const auto& addr : on.addresses) {
    if (addr.family == IpFamily::kV4) {
      std::memcpy(&a, addr.bytes.data(), 4);
      return a;
    }
  }
  a.s_addr = htonl(on.index);
  return a;
}

// WSARecvMsg, the receive that also gives the control data (the arrival interface): Winsock
// hands it out through an ioctl only. Null when the system does not offer it.
LPFN_WSARECVMSG recvMsgFunction(SOCKET s) {
  LPFN_WSARECVMSG fn = nullptr;
  GUID id = WSAID_WSARECVMSG;
  DWORD got = 0;
  // The GUID names the wanted function and the ioctl writes its address into fn.
  if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &got, nullptr, nullptr) != 0) {
    return nullptr;
  }
  return fn;
}

}  // namespace

namespace detail {

Result<std::intptr_t> openDatagramSocket(IpFamily family) {
  startWinsock();
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  // Without the no-inherit flag a child process started with handle inheritance would get a copy
  // of the socket and could keep its port in use.
  const SOCKET s = WSASocketW(domain, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(wsaError("socket"));
  u_long nonBlocking = 1;
  // FIONBIO is an unsigned code past LONG_MAX; ioctlsocket takes the same bits as a long.
  if (ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking) != 0) {
    // Taken before closesocket, which may change the last error.
    const Error e = wsaError("ioctlsocket FIONBIO");
    closesocket(s);
    return fail(e);
  }
  // Without this an ICMP "port unreachable" for an earlier send makes the next receive fail.
  BOOL report = FALSE;
  DWORD got = 0;
  // The result is ignored: should the ioctl fail, receive still treats WSAECONNRESET as nothing to
  // read.
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &got, nullptr, nullptr);
  return static_cast<std::intptr_t>(s);
}

Status askForArrivalInterface(std::intptr_t s, IpFamily family) {
  return family == IpFamily::kV4 ? setOption(s, IPPROTO_IP, IP_PKTINFO, DWORD{1}, "setsockopt IP_PKTINFO")
                                 : setOption(s, IPPROTO_IPV6, IPV6_PKTINFO, DWORD{1}, "setsockopt IPV6_PKTINFO");
}

// SO_REUSEADDR is how Windows responders share the multicast DNS port.
Status sharePort(std::intptr_t s) {
  return setOption(s, SOL_SOCKET, SO_REUSEADDR, BOOL{TRUE}, "setsockopt SO_REUSEADDR");
}

Status joinIpv4Group(std::intptr_t s, const IpAddress& group, const NetInterface& on) {
  ip_mreq m{};
  std::memcpy(&m.imr_multiaddr, group.bytes.data(), 4);
  m.imr_interface = ipv4Interface(on);
  return setOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, m, "setsockopt IP_ADD_MEMBERSHIP");
}

// Sets the interface, the hop limit and the loopback in turn, stopping at the first failure; a
// hops of 1 keeps the datagrams on the local network.
Status setIpv4MulticastInterface(std::intptr_t s, const NetInterface& on, int hops) {
  const in_addr a = ipv4Interface(on);
  if (auto st = setOption(s, IPPROTO_IP, IP_MULTICAST_IF, a, "setsockopt IP_MULTICAST_IF"); !st) return st;
  const DWORD ttl = static_cast<DWORD>(hops), loop = 1;
  if (auto st = setOption(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl, "setsockopt IP_MULTICAST_TTL"); !st) return st;
  return setOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, loop, "setsockopt IP_MULTICAST_LOOP");
}

std::error_code setSocketOption(std::intptr_t s, int level, int name, const void* value, std::size_t size) {
  if (setsockopt(sock(s), level, name, static_cast<const char*>(value), static_cast<int>(size)) != 0) {
    return lastError();
  }
  return {};
}

std::error_code bindSocket(std::intptr_t s, const sockaddr_storage& address, int length) {
  if (::bind(sock(s), reinterpret_cast<const sockaddr*>(&address), length) != 0) return lastError();
  return {};
}

std::error_code connectSocket(std::intptr_t s, const sockaddr_storage& address, int length) {
  if (::connect(sock(s), reinterpret_cast<const sockaddr*>(&address), length) != 0) return lastError();
  return {};
}

std::error_code socketName(std::intptr_t s, sockaddr_storage& address) {
  // Goes in as the room available and comes back as the length used.
  int len = sizeof address;
  if (getsockname(sock(s), reinterpret_cast<sockaddr*>(&address), &len) != 0) return lastError();
  return {};
}

std::error_code sendDatagram(std::intptr_t s, std::span<const std::uint8_t> data, const sockaddr_storage& to,
                             int length) {
  // sendto returns the number of bytes sent, so failure is told by SOCKET_ERROR and not by a
  // non-zero result as in the calls above.
  if (::sendto(sock(s), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), length) == SOCKET_ERROR) {
    return lastError();
  }
  return {};
}

}  // namespace detail

Result<std::vector<NetInterface>> listInterfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On overflow the call writes the size it needs into size, and the next pass grows the buffer to
  // it: if 16384 bytes are too few and 20000 are wanted, the second try has 20000. The list can
  // grow between calls, hence several tries; after four overflows the error is returned.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<NetInterface> out;
  // Finding no adapter addresses gives an empty list and not a failure.
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) return fail(wsaError("GetAdaptersAddresses", static_cast<int>(rc)));
  // The entries and the strings and addresses they point to all lie in buf, so whatever is kept is
  // copied out before it goes.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    NetInterface& ifc = out.emplace_back();
    if (a->FriendlyName) ifc.name = narrow(a->FriendlyName);
    // Ipv6IfIndex is zero where the adapter has no IPv6; the IPv4 index then stands in.
    ifc.index = a->Ipv6IfIndex ? a->Ipv6IfIndex : a->IfIndex;
    ifc.ipv4Index = a->IfIndex;
    ifc.up = a->OperStatus == IfOperStatusUp;
    ifc.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    ifc.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (auto ip = fromSockaddr(u->Address.lpSockaddr)) {
        // Both lists grow together, so that prefixLengths[i] belongs to addresses[i]; an address
        // fromSockaddr cannot convert enters neither.
        ifc.addresses.push_back(*ip);
        ifc.prefixLengths.push_back(u->OnLinkPrefixLength);
      }
    }
  }
  return out;
}

// May be called again: the handle is marked invalid, so it is closed once only.
void UdpSocket::close() {
  if (handle_ != kInvalid) closesocket(sock(handle_));
  handle_ = kInvalid;
}

// Takes one datagram without waiting. An empty optional means there is nothing to hand over now,
// an error that the receive itself failed.
Result<std::optional<Datagram>> UdpSocket::receive(std::span<std::uint8_t> buffer) {
  static const LPFN_WSARECVMSG recvMsg = recvMsgFunction(sock(handle_));
  if (!recvMsg) return fail("WSARecvMsg: not offered by this system");
  sockaddr_storage ss{};
  // Walked as WSACMSGHDR records below, so it needs their alignment.
  alignas(WSACMSGHDR) char control[256];
  WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  WSAMSG msg{};
  msg.name = reinterpret_cast<sockaddr*>(&ss);
  msg.namelen = sizeof ss;
  msg.lpBuffers = &data;
  msg.dwBufferCount = 1;
  msg.Control = WSABUF{sizeof control, control};
  DWORD n = 0;
  Datagram d;
  if (recvMsg(sock(handle_), &msg, &n, nullptr, nullptr) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) return std::nullopt;
    if (err != WSAEMSGSIZE) return fail(wsaError("WSARecvMsg", err));
    d.truncated = true;  // the buffer holds the first part of a larger datagram
    // A 2000-byte datagram read into a 1500-byte buffer gives size 1500 with truncated set.
    d.size = buffer.size();
  } else {
    d.truncated = (msg.dwFlags & MSG_TRUNC) != 0;
    d.size = static_cast<std::size_t>(n);
  }
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
      d.interfaceIndex = info.ipi_ifindex;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
      d.interfaceIndex = info.ipi6_ifindex;
    }
  }
  const auto from = toEndpoint(ss);
  if (!from) return std::nullopt;
  d.from = *from;
  return d;
}

Result<std::vector<bool>> waitReadable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout) {
  std::vector<bool> ready(sockets.size(), false);
  const int ms = detail::waitMilliseconds(timeout);
  if (sockets.empty()) {  // select refuses empty sets
    Sleep(static_cast<DWORD>(ms));
    return ready;
  }
  // A Windows fd_set is an array of at most FD_SETSIZE handles, and FD_SET drops further ones
  // without a word.
  if (sockets.size() > FD_SETSIZE) return fail("select: too many sockets");
  fd_set readable;
  FD_ZERO(&readable);
  for (const UdpSocket* s : sockets) FD_SET(sock(s->handle_), &readable);
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  // select leaves only the readable sockets in the set, and none on a timeout, so every flag is
  // then false. Winsock ignores the first argument.
  const int n = select(0, &readable, nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return fail(wsaError("select"));
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    ready[i] = FD_ISSET(sock(sockets[i]->handle_), &readable) != 0;
  }
  return ready;
}

}  // namespace tv::platform
