// A file created (or truncated) for a stream of writes, as the installer needs it for the
// download and for each extracted entry: mode 0666 less the umask, unbuffered so that a fault
// shows at the write that met it, and a close whose failure is reported. Errors are the
// platform's own: "open PATH: REASON", "write PATH: REASON", "close PATH: REASON".
// An OutFile belongs to one thread; destroying one that is still open closes it silently.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tv {

class OutFile {
 public:
  static Result<OutFile> create(const std::filesystem::path& path);

  OutFile(OutFile&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) { other.file_ = nullptr; }
  OutFile& operator=(OutFile&&) = delete;
  OutFile(const OutFile&) = delete;
  ~OutFile();

  Status write(std::string_view bytes);
  // Closes the file; later calls do nothing and succeed.
  Status close();

 private:
  OutFile(std::FILE* file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::filesystem::path path_;
};

}  // namespace tv
