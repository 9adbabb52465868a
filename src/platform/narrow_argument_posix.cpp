/*
 * Hands over the path's native bytes unchanged, so narrowArgument never returns nullopt on this
 * side.
 */
#include "platform/narrow_argument.h"

namespace tv::platform {

std::optional<std::string> narrowArgument(const std::filesystem::path& path) { return path.string(); }

std::string fileArgument(const std::filesystem::path& path) { return path.string(); }

}  // namespace tv::platform
