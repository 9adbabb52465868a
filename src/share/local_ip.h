// The PC's own IP address for share URLs: the one a given phone can reach it on (localIpFor),
// or the best guess of its LAN address when no phone is involved (bestLocalIp). Nothing is
// sent: connecting a UDP socket only makes the system choose a route and a local address.
//
// Keeps no state; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/net.h"

namespace tv {

// The local IPv4 address (dotted decimal) the system would use to reach peer, an IPv4 address
// in dotted decimal form; empty text when peer is anything else (an IPv6 address, a name) or no
// route leads there.
std::string localIpFor(std::string_view peer);

// Where bestLocalIp gets its facts; tests replace them.
struct LocalIpSources {
  std::function<std::string(std::string_view)> localIpFor = tv::localIpFor;
  std::function<Result<std::vector<platform::NetInterface>>()> interfaces = platform::listInterfaces;
};

// Never empty: the local address of the route toward 192.168.0.1 unless that fails or is a
// loopback address; otherwise the first IPv4 address (or IPv4-mapped IPv6 address) in
// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16 of an interface that is up, in the order the
// system lists them (a failed listing counts as none); otherwise "127.0.0.1".
std::string bestLocalIp(const LocalIpSources& from = {});

}  // namespace tv
