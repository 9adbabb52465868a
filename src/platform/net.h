// The operating system seam for datagram sockets and interface addresses, as the phone
// discovery (multicast DNS) and the choice of the PC's own address need them: the list of the
// system's interfaces with their flags and addresses, and a small UDP socket that can share a
// port, join multicast groups, send, and read without blocking.
//
// Implemented by net_posix.cpp (getifaddrs, BSD sockets) and net_windows.cpp
// (GetAdaptersAddresses, Winsock 2); net.cpp holds the address texts and udp_socket.cpp the
// socket's logic, common to both.
// Errors carry the platform's own text in the form "OP: REASON".
//
// Threads: the free functions are safe to call from any thread. A UdpSocket belongs to one
// thread at a time; waitReadable may be called on sockets that no other thread is using.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::platform {

enum class IpFamily : std::uint8_t { kV4, kV6 };

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// An IPv4 or IPv6 address. For IPv4 only the first four bytes count (the rest stay zero);
// scope is the zone (interface index) of an IPv6 link-local address, zero otherwise.
struct IpAddress {
  IpFamily family = IpFamily::kV4;
  Ipv6Bytes bytes{};
  std::uint32_t scope = 0;

  static IpAddress v4(const Ipv4Bytes& b);
  static IpAddress v6(const Ipv6Bytes& b, std::uint32_t scope = 0);
  Ipv4Bytes v4Bytes() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Dotted decimal for IPv4; for IPv6 the canonical text (lower-case hex, the longest run of two
// or more zero groups shortened to "::"), without the zone.
std::string formatIp(const IpAddress& a);
std::string formatIpv4(const Ipv4Bytes& b);
std::string formatIpv6(const Ipv6Bytes& b);
// Four decimal numbers 0-255 joined by dots, without leading zeros; anything else is nullopt.
std::optional<Ipv4Bytes> parseIpv4(std::string_view text);
// The IPv4 form of an address: itself when it is IPv4, the embedded address when it is an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d), otherwise nullopt.
std::optional<Ipv4Bytes> ipv4Form(const IpAddress& a);

struct NetInterface {
  std::string name;         // UTF-8 (the friendly name on Windows)
  std::uint32_t index = 0;  // the interface index (on Windows the IPv6 one when it has one)
  bool up = false;          // operational
  bool loopback = false;
  bool multicast = false;            // able to send and receive multicast
  std::vector<IpAddress> addresses;  // unicast addresses, in the order the system lists them
  // The on-link prefix length of each address, at the same position: the subnet it opens.
  std::vector<std::uint8_t> prefixLengths;
  std::uint32_t ipv4Index = 0;  // the index IPv4 reports arrivals with (Windows keeps its own)
};

// True when a lies in the subnet of one of the interface's addresses of its family (the first
// prefixLengths bits equal; the zone of an IPv6 address is not compared).
bool onLink(const NetInterface& ifc, const IpAddress& a);

// The system's interfaces in the order it lists them. Fails only when the list cannot be read.
Result<std::vector<NetInterface>> listInterfaces();

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Datagram {
  Endpoint from;
  // The index of the interface it arrived on (for IPv4 the one NetInterface::ipv4Index holds);
  // 0 when the system did not say.
  std::uint32_t interfaceIndex = 0;
  std::size_t size = 0;    // bytes written into the buffer
  bool truncated = false;  // the datagram was larger than the buffer; its bytes are cut short
};

// A UDP socket of one address family, non-blocking from the start. IPv6 sockets carry IPv6
// only (IPV6_V6ONLY), so an IPv4 socket of the same port can live beside them. Moving is
// allowed, copying is not; the destructor closes the socket.
class UdpSocket {
 public:
  static Result<UdpSocket> open(IpFamily family);

  UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_), family_(other.family_) { other.handle_ = kInvalid; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  IpFamily family() const { return family_; }

  // Binds to the wildcard address and port (0: one the system picks). With share, other
  // sockets that also ask for sharing may hold the same port (SO_REUSEADDR, and SO_REUSEPORT
  // where it exists), as multicast DNS responders of the system do.
  Status bind(std::uint16_t port, bool share);
  // Fixes the peer. For UDP nothing is sent: the system only picks the route and the local
  // address.
  Status connect(const Endpoint& peer);
  Result<Endpoint> localEndpoint() const;

  // Joins group on the interface (by index; IPv4 on Windows by the interface's IPv4 address).
  Status joinGroup(const IpAddress& group, const NetInterface& on);
  // Multicasts sent after this leave through the interface, with the given hop limit; they
  // are looped back to this host's own sockets too.
  Status setMulticastInterface(const NetInterface& on, int hops);
  // Asks for room for this many bytes of datagrams waiting to be read (the system may give
  // less, up to its own limit).
  Status setReceiveBuffer(int bytes);
  Status sendTo(const Endpoint& to, std::span<const std::uint8_t> data);
  // One waiting datagram with the interface it arrived on, or nullopt when none is waiting.
  Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer);

 private:
  friend Result<std::vector<bool>> waitReadable(std::span<UdpSocket* const>, std::chrono::milliseconds);
  static constexpr std::intptr_t kInvalid = -1;
  UdpSocket(std::intptr_t handle, IpFamily family) : handle_(handle), family_(family) {}
  void close();

  std::intptr_t handle_ = kInvalid;  // file descriptor, or the Winsock SOCKET
  IpFamily family_ = IpFamily::kV4;
};

// Waits up to timeout until at least one of the sockets has a datagram waiting. The result has
// one flag per socket: true when it can be read. All false when the time ran out.
Result<std::vector<bool>> waitReadable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout);

}  // namespace tv::platform
