// The audio as the read-aloud EPUB carries it. Readers must play MP3 and AAC in MP4 (the core
// audio types of EPUB 3), so those go in as they are; any other format is converted to AAC in
// MP4 with FFmpeg first, its progress read from FFmpeg's out_time. Blocks the calling thread
// and reports progress on it; a stop kills FFmpeg. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "readaloud/read_aloud_epub.h"

namespace tv {

// "audio/mpeg" for .mp3, "audio/mp4" for .m4a, .m4b and .mp4 (letter case ignored); nullopt
// for anything else, which must be converted.
std::optional<std::string> coreAudioType(std::string_view fileName);

// FFmpeg's arguments for converting in to AAC in MP4 at out, with progress on standard output.
std::vector<std::string> conversionArgs(const std::filesystem::path& in, const std::filesystem::path& out);

// The audio as it goes in: audio itself when it is of a core type, else converted into
// converted (an ".m4a" path) with ffmpeg. Errors: "couldn't convert the audio: %w" with the
// tool runner's error; Error::cancelled() after a stop.
Result<PackageAudio> packageAudio(const std::filesystem::path& ffmpeg, const std::filesystem::path& audio,
                                  double seconds, const std::filesystem::path& converted, const std::stop_token& stop,
                                  const std::function<void(double)>& progress);

}  // namespace tv
