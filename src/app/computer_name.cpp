/*
 * Derives a display name from a host name, with a fixed fallback.
 */
#include "app/computer_name.h"

#include "base/text.h"

namespace tv {

std::string computerName(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  // Cut before trimming, so "den.local " with a trailing space keeps its suffix.
  if (host.size() >= kLocal.size() && host.ends_with(kLocal)) host.remove_suffix(kLocal.size());
  const std::string_view name = trimSpace(host);
  return name.empty() ? "PC" : std::string(name);
}

}  // namespace tv
