#include <unistd.h>

#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "platform/path_lookup.h"
#include "platform/system.h"

namespace tv::platform {

std::filesystem::path findOnPath(const std::string& name) {
  const auto path = getEnv("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // An empty entry would mean the working folder, which is no place to pick a tool from.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = pathFromUtf8(dir) / pathFromUtf8(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace tv::platform
