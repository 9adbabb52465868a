#include "platform/path_lookup.h"

namespace tv::platform {

// On Windows the engine is what the installer put into the engine folder, or what the
// environment names; a tool somewhere on PATH is never picked up behind the user's back.
std::filesystem::path findOnPath(const std::string&) { return {}; }

}  // namespace tv::platform
