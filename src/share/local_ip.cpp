#include "share/local_ip.h"

namespace tv {

namespace {

bool isPrivate(const platform::Ipv4Bytes& b) {
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

std::string localIpFor(std::string_view peer) {
  // Only IPv4 literals: the socket is IPv4, and a name would cost a DNS lookup.
  auto address = platform::parseIpv4(peer);
  if (!address) return "";
  auto socket = platform::UdpSocket::open(platform::IpFamily::kV4);
  if (!socket || !socket->connect({platform::IpAddress::v4(*address), 9})) return "";
  auto local = socket->localEndpoint();
  if (!local) return "";
  return platform::formatIp(local->address);
}

std::string bestLocalIp(const LocalIpSources& from) {
  const std::string routed = from.localIpFor("192.168.0.1");
  if (!routed.empty() && !routed.starts_with("127.")) return routed;
  auto interfaces = from.interfaces();
  if (interfaces) {
    for (const auto& ifc : *interfaces) {
      // An address on an interface that is down is one no phone can reach.
      if (!ifc.up) continue;
      for (const auto& a : ifc.addresses) {
        if (auto v4 = platform::ipv4Form(a); v4 && isPrivate(*v4)) return platform::formatIpv4(*v4);
      }
    }
  }
  return "127.0.0.1";
}

}  // namespace tv
