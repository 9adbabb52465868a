// The length of a PCM WAV file as FFmpeg writes a chunk: the bytes of its "data" chunk divided
// by the byte rate of its "fmt " chunk. The data size is taken from the header but never beyond
// the file's end, and a header left unfinished (0 or 0xFFFFFFFF, as an unseekable output
// leaves it) counts as "up to the end of the file". Pure function, safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tv {

// nullopt when the file cannot be read or is not a RIFF WAVE file with both chunks.
std::optional<double> wavSeconds(const std::filesystem::path& wav);

// The same for a file's first bytes (at least up to the "data" chunk's header) and its size.
std::optional<double> wavSeconds(std::string_view head, std::uint64_t fileSize);

}  // namespace tv
