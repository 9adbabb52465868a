// Writing a whole file and flushing it to the disk before it is closed (fsync on POSIX,
// FlushFileBuffers on Windows), so a rename over an older file can never leave a record that
// is empty or cut short after a power failure. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tv::platform {

// Creates or truncates path (mode 0644 where modes exist), writes data, flushes it to disk and
// closes it. Errors in the form "open PATH: REASON", "write PATH: REASON", "sync PATH: REASON".
Status writeFileSynced(const std::filesystem::path& path, std::string_view data);

}  // namespace tv::platform
