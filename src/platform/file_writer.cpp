/*
 * Composes the platform's FileWriter steps into whole-file writes. writeFileAtomic renames the
 * temporary file after writeFileSynced has flushed and closed it, so the target name never points
 * at half-written data.
 */
#include "platform/file_writer.h"

#include <utility>

#include "base/hold_point.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace tv::platform {

// The source is left at kClosed, so its destructor does not close the descriptor that moved here.
FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, kClosed)), path_(std::move(other.path_)) {}

Status writeFileSynced(const fs::path& path, std::string_view data) {
  auto file = FileWriter::create(path, NewFile::kRecord);
  if (!file) return fail(std::move(file.error()));
  // On an early return the writer's destructor closes the file.
  if (auto st = file->write(data); !st) return st;
  if (auto st = file->sync(); !st) return st;
  return file->close();
}

Status writeFileAtomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (auto st = writeFileSynced(tmp, data); !st) return st;
  holdPoint("replace " + pathToUtf8(path.filename()));
  return renameSynced(tmp, path);
}

}  // namespace tv::platform
