// A connected pair of loopback TCP sockets for the platform tests, on POSIX and Windows alike.
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/socket_options.h"

namespace tv::platform::test {

#ifdef _WIN32
using Sock = SOCKET;
inline void closeSock(Sock s) { closesocket(s); }
struct WinsockUp {
  // Winsock refuses socket calls until a startup has succeeded in the process.
  WinsockUp() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};
#else
using Sock = int;
inline void closeSock(Sock s) { ::close(s); }
// An empty counterpart, so that TcpPair can declare the same static on both platforms.
struct WinsockUp {};
#endif

// The sender's end and the receiver's, closed when the pair goes.
struct TcpPair {
  Sock sender{};
  Sock receiver{};
  TcpPair() {
    // Being a function's static, it is built once, by the first pair, and ahead of the first
    // socket call.
    [[maybe_unused]] static WinsockUp up;
    Sock listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one; getsockname then writes it into
    // the address that connect uses.
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    receiver = socket(AF_INET, SOCK_STREAM, 0);
    // The listener's backlog completes the connection before accept is called, which lets one
    // thread do both in turn.
    EXPECT_EQ(connect(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sender = accept(listener, nullptr, nullptr);
    closeSock(listener);
  }
  ~TcpPair() {
    closeSock(sender);
    closeSock(receiver);
  }
  // A copy would close the same two sockets a second time.
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;

  NativeSocket receiving() const { return static_cast<NativeSocket>(receiver); }
  void send(const std::string& bytes) const {
#ifdef _WIN32
    const int sent = ::send(sender, bytes.data(), static_cast<int>(bytes.size()), 0);
    EXPECT_EQ(sent, static_cast<int>(bytes.size()));
#else
    const ssize_t sent = ::send(sender, bytes.data(), bytes.size(), 0);
    EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size()));
#endif
  }
  // Everything the receiver gets until the sender's end closes.
  std::string drain() const {
    std::string got;
    char buf[65536];
    for (;;) {
      const auto n = recv(receiver, buf, static_cast<int>(sizeof buf), 0);
      // Zero is the sender's orderly end and a negative count an error; both end the loop, so a
      // failure shows only as missing bytes.
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace tv::platform::test
