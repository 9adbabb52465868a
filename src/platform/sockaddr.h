// Conversions between our addresses and the BSD socket address structures, which POSIX and
// Winsock share. Included through socket_calls.h, after the system headers (it needs
// sockaddr_in, sockaddr_in6, sockaddr_storage, htons and ntohs in scope).
#pragma once

#include <cstring>
#include <optional>

#include "platform/net.h"

namespace tv::platform::detail {

inline std::optional<IpAddress> fromSockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, sa, sizeof in);
    Ipv4Bytes b;
    std::memcpy(b.data(), &in.sin_addr, 4);
    return IpAddress::v4(b);
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sa, sizeof in6);
    Ipv6Bytes b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return IpAddress::v6(b, in6.sin6_scope_id);
  }
  return std::nullopt;
}

inline std::uint16_t portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
}

// The address and port in ss, or nullopt for a family other than IPv4 and IPv6.
inline std::optional<Endpoint> toEndpoint(const sockaddr_storage& ss) {
  const auto a = fromSockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!a) return std::nullopt;
  return Endpoint{*a, portOf(ss)};
}

// Fills ss for e and returns the length of the structure used.
inline int toSockaddr(const Endpoint& e, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (e.address.family == IpFamily::kV4) {
    auto& in = reinterpret_cast<sockaddr_in&>(ss);
    in.sin_family = AF_INET;
    in.sin_port = htons(e.port);
    std::memcpy(&in.sin_addr, e.address.bytes.data(), 4);
    return sizeof in;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(e.port);
  std::memcpy(&in6.sin6_addr, e.address.bytes.data(), 16);
  in6.sin6_scope_id = e.address.scope;
  return sizeof in6;
}

}  // namespace tv::platform::detail
