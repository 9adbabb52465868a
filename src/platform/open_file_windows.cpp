/*
 * Widens the mode character by character, which holds for ASCII, and opens with _wfopen.
 */
#include "platform/open_file.h"

#include <string>

namespace tv::platform {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));  // ASCII
  return _wfopen(path.c_str(), wmode.c_str());
}

}  // namespace tv::platform
