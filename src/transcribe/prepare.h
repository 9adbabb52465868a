// Audio preparation: turning the audio parts of an upload into the one audio file a book keeps.
//
// The parts are put in natural order of their file names; a single part in a format used as it
// is comes back untouched; otherwise every part is measured with FFmpeg and all are joined with
// FFmpeg's concat filter into "joined.m4a" (AAC, 96 kbit/s) in the output folder, with the
// progress of the join reported as the fraction of the measured total written so far.
// prepareAudio blocks the calling thread and reports progress on it; a cancelled join returns
// an error for which isCancelled() is true.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"

namespace tv {

// parts (at least one) is sorted in place. Errors: "%s: %w" with the first part (in sorted
// order) that cannot be measured and the measuring error; the join's runTool error unchanged.
Result<std::filesystem::path> prepareAudio(const Engine& engine, std::stop_token stop,
                                           const std::function<void(double)>& progress,
                                           std::vector<std::filesystem::path>& parts,
                                           const std::filesystem::path& outDir);

// True when file name a sorts strictly before b: letter case ignored, runs of digits compared
// by value, ties of equal value ("02" and "2") and everything else byte by byte.
bool naturalLess(std::string_view a, std::string_view b);

// FFmpeg's arguments for joining the (sorted) parts into out: 2n + 15 of them.
std::vector<std::string> joinArgs(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out);

// The join's progress for one line of FFmpeg's "-progress" output and the measured total, or
// nullopt when the line carries none.
std::optional<double> joinProgress(std::string_view line, double totalSec);

}  // namespace tv
