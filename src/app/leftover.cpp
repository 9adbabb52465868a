/*
 * Removes a path and turns a failure into a log entry, so callers get no result to check.
 */
#include "app/leftover.h"

#include "log/log.h"
#include "platform/folders.h"

namespace tv {

void removeLeftover(const std::filesystem::path& path, std::string_view kind) {
  if (const Status removed = platform::removeAll(path); !removed) {
    logEvent(kind, "a clean-up failed: " + removed.error().text());
  }
}

}  // namespace tv
