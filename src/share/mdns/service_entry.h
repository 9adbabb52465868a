// One service instance found by a browse: what the phone discovery needs of it and nothing
// more. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::mdns {

struct ServiceEntry {
  // The instance label in DNS presentation form ("Anna's\ iPhone"; see presentationLabel).
  std::string instance;
  std::uint16_t port = 0;
  std::vector<std::array<std::uint8_t, 4>> ipv4;  // in the order they were received
  std::vector<std::array<std::uint8_t, 16>> ipv6;

  friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};

}  // namespace tv::mdns
