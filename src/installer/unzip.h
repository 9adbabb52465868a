// unzipSome: the selective extraction of a downloaded archive into the engine folder, and the
// two rules that select the entries of the speech engine and the audio tools archives.
//
// A rule maps an entry's name (as stored, "/" between folders) to a target path relative to
// the engine folder ("/" between folders), or to "" to leave the entry out. unzipSome walks
// the entries in the archive's directory order and writes each selected file entry to its
// target (created or truncated, 0666), creating the folders above it (0755); when two entries
// map to one target the later one wins. As a guard against archives crafted to write
// elsewhere, a target that is absolute, has an empty, "." or ".." part, or holds "\" or ":"
// (a path separator and a drive or stream mark on Windows) is left out like an unselected one.
// The first failure ends the extraction and is returned; files written before it stay.
//
// Threads: the functions keep no state; calls on different archives are independent.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

using ExtractRule = std::function<std::string(std::string_view name)>;

Status unzipSome(const std::filesystem::path& archive, const std::filesystem::path& target, const ExtractRule& rule);

// "Release/NAME" (NAME not empty, without "/") goes to "whisper/NAME" (the licence file the
// archive keeps there among them), a "LICENSE" or "LICENSE.txt" at the top to
// "whisper/LICENSE.txt"; nothing else is taken.
std::string whisperRule(std::string_view name);
// ".../bin/ffmpeg.exe" goes to "ffmpeg.exe", ".../LICENSE" to "ffmpeg-LICENSE.txt" (both
// case-sensitive, the "/" in front required); nothing else is taken.
std::string ffmpegRule(std::string_view name);

}  // namespace tv
