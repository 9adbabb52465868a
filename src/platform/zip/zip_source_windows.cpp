/*
 * Makes libzip's file source from the path's own wide-character name, unconverted.
 */
#include "platform/zip/zip_source.h"

namespace tv::platform {

zip_source_t* zipFileSource(const std::filesystem::path& file, zip_error_t* error) {
  return zip_source_win32w_create(file.c_str(), 0, -1, error);
}

}  // namespace tv::platform
