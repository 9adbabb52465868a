// The length of a WAV file's audio, read from its header: how long a cut chunk really is, which
// the speech tool's times are held to.
// A pure function of the file; safe from any thread.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tv {

// Seconds of audio in a PCM WAV file: the "data" chunk's size over the byte rate of its "fmt "
// chunk (a size past the file's end counts up to the end). Errors: the file's open error, or
// "PATH is not a WAV file" when the chunks are not found.
Result<double> wavSeconds(const std::filesystem::path& path);

}  // namespace tv
