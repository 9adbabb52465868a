// File helpers shared by the units: folders with missing parents, whole-file reads with a cap
// (files are written through platform/file_writer.h, folders listed and removed through
// platform/folders.h). Errors are the platform's own, in the form "OP PATH: REASON".
// Thread-safe (each call works on its own files).
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.h"

namespace tv {

// Creates path and every missing parent (mode 0755); an existing folder is success.
Status createDirs(const std::filesystem::path& path);

// The whole file; an error if it cannot be read or holds more than limit bytes (then nothing
// past limit + 1 bytes is read).
Result<std::string> readFile(const std::filesystem::path& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace tv
