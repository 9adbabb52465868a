/*
 * Opens the file with std::fopen on the path's native narrow name.
 */
#include "platform/open_file.h"

namespace tv::platform {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace tv::platform
