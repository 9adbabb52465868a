// Address texts, written by hand so that both sides of the seam format alike and no text
// conversion of the system is involved.
#include "platform/net.h"

#include <cstdio>

namespace tv::platform {

// The other twelve bytes stay zero, which equality relies on: the defaulted comparison covers all
// sixteen.
IpAddress IpAddress::v4(const Ipv4Bytes& b) {
  IpAddress a;
  a.family = IpFamily::kV4;
  for (std::size_t i = 0; i < 4; ++i) a.bytes[i] = b[i];
  return a;
}

IpAddress IpAddress::v6(const Ipv6Bytes& b, std::uint32_t scope) {
  IpAddress a;
  a.family = IpFamily::kV6;
  a.bytes = b;
  a.scope = scope;
  return a;
}

std::string formatIpv4(const Ipv4Bytes& b) {
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    out.append(std::to_string(b[i]));
  }
  return out;
}

std::string formatIpv6(const Ipv6Bytes& b) {
  std::uint16_t groups[8];
  // The high byte comes first: bytes 0x20 and 0x01 make group 0x2001.
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of zero groups (the first of equal ones), shortened only when two or more.
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater, so a later run of equal length does not replace the first.
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j;
  }
  if (bestLen < 2) bestAt = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    // For 2001:db8:0:0:1:0:0:1, bestAt and bestLen are both 2: "::" is written, i moves to 3 and
    // the loop's increment to 4. The next group finds a ':' already at the end and adds none,
    // giving 2001:db8::1:0:0:1.
    if (i == bestAt) {
      out.append("::");
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out.append(buf);
  }
  return out;
}

std::string formatIp(const IpAddress& a) {
  return a.family == IpFamily::kV4 ? formatIpv4(a.v4Bytes()) : formatIpv6(a.bytes);
}

std::optional<Ipv4Bytes> parseIpv4(std::string_view text) {
  Ipv4Bytes out{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less; a fourth digit then fails as a
    // missing dot or as trailing text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    // "0" passes, but "01" is refused.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

std::optional<Ipv4Bytes> ipv4Form(const IpAddress& a) {
  if (a.family == IpFamily::kV4) return a.v4Bytes();
  for (std::size_t i = 0; i < 10; ++i) {
    if (a.bytes[i] != 0) return std::nullopt;
  }
  if (a.bytes[10] != 0xff || a.bytes[11] != 0xff) return std::nullopt;
  return Ipv4Bytes{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]};
}

bool onLink(const NetInterface& ifc, const IpAddress& a) {
  // Addresses and prefix lengths are matched by position; an address without a length is not
  // considered.
  for (std::size_t i = 0; i < ifc.addresses.size() && i < ifc.prefixLengths.size(); ++i) {
    const IpAddress& own = ifc.addresses[i];
    if (own.family != a.family) continue;
    const unsigned width = a.family == IpFamily::kV4 ? 32 : 128;
    // Capping at the address width keeps the byte index in range. A prefix length of 0 skips the
    // loop, so any address of the family matches.
    const unsigned bits = ifc.prefixLengths[i] < width ? ifc.prefixLengths[i] : width;
    bool same = true;
    for (unsigned b = 0; b < bits && same; b += 8) {
      const unsigned take = bits - b < 8 ? bits - b : 8;
      // For a /20 prefix, take is 8, 8 and then 4: 0xff00 >> 4 is 0x0ff0, whose low byte 0xf0
      // compares just the upper four bits.
      const auto mask = static_cast<std::uint8_t>(0xff00u >> take);
      same = ((own.bytes[b / 8] ^ a.bytes[b / 8]) & mask) == 0;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace tv::platform
