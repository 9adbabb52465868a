// The system's side of UdpSocket: the socket calls that differ between BSD sockets
// (net_posix.cpp) and Winsock 2 (net_windows.cpp), each in one form for both, so that the rest
// of the socket (udp_socket.cpp) is written once. Brings the system's socket headers and the
// socket address conversions with it.
//
// Every call acts on one socket (its descriptor or Winsock SOCKET as UdpSocket holds it) and is
// safe from any thread that may use that socket.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "platform/net.h"
#include "platform/sockaddr.h"

namespace tv::platform::detail {

// A UDP socket of the family, non-blocking and kept from the programs this one starts; fails
// with "OP: REASON" for the call that failed.
Result<std::intptr_t> openDatagramSocket(IpFamily family);
// Asks for the arrival interface of each datagram, as receive reads it from the control data.
Status askForArrivalInterface(std::intptr_t s, IpFamily family);
// Lets the socket share its port with others that ask for sharing, as the system's multicast
// DNS responders do; before the bind.
Status sharePort(std::intptr_t s);
// The IPv4 halves of joinGroup and setMulticastInterface: the system names the interface of an
// IPv4 membership in its own way.
Status joinIpv4Group(std::intptr_t s, const IpAddress& group, const NetInterface& on);
Status setIpv4MulticastInterface(std::intptr_t s, const NetInterface& on, int hops);

// The plain calls. Each returns the system's error, or none.
std::error_code setSocketOption(std::intptr_t s, int level, int name, const void* value, std::size_t size);
std::error_code bindSocket(std::intptr_t s, const sockaddr_storage& address, int length);
std::error_code connectSocket(std::intptr_t s, const sockaddr_storage& address, int length);
std::error_code socketName(std::intptr_t s, sockaddr_storage& address);
std::error_code sendDatagram(std::intptr_t s, std::span<const std::uint8_t> data, const sockaddr_storage& to,
                             int length);

// Sets the option to value; fails with "WHAT: REASON".
template <class T>
Status setOption(std::intptr_t s, int level, int name, const T& value, std::string_view what) {
  if (const auto ec = setSocketOption(s, level, name, &value, sizeof value)) return fail(Error::system(what, "", ec));
  return {};
}

// The wait of waitReadable in whole milliseconds, as the system's calls take it: 0 for a
// negative timeout, at most INT_MAX.
inline int waitMilliseconds(std::chrono::milliseconds timeout) {
  const auto count = timeout.count();
  return count < 0 ? 0 : (count > INT_MAX ? INT_MAX : static_cast<int>(count));
}

}  // namespace tv::platform::detail
