/*
 * Accepts whatever data folder it is given, without looking at it or creating it.
 */
#include "platform/data_folder.h"

namespace tv::platform {

Status prepareDataFolder(const std::filesystem::path&) { return {}; }

}  // namespace tv::platform
