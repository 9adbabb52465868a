// Moving one file into the library, across volumes if need be.
//
// A rename when the system can do one (an existing destination is replaced), so a move within
// one volume costs no copy. Otherwise the bytes are streamed into a destination created or
// truncated with mode 0666 (less the umask), and the source is deleted only once the copy is
// complete and closed; a failed copy keeps the source and may leave a partial destination.
// Errors are the platform's own ("open PATH: REASON", "write PATH: REASON", ...).
// Thread-safe: a call touches only the two files it is given.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tv {

Status moveFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace tv
