// The removal of a folder or file that is no longer wanted (a batch folder after its
// preparation, a sync's work folder after its save, the incoming folder at start). Nothing
// waits on it, so a failure is not an error of the job: it is logged, and what stays is taken
// away by the next clean-up or the next start.
#pragma once

#include <filesystem>
#include <string_view>

namespace tv {

// Removes path with everything in it (nothing for a path that is not there); a failure is
// logged under kind as "a clean-up failed: REASON".
void removeLeftover(const std::filesystem::path& path, std::string_view kind);

}  // namespace tv
