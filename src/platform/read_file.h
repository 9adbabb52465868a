// ReadFile: a file opened for reading by its native handle, so that its size and time come
// from the open file itself and the system can send its bytes to a socket straight from the
// file (send_file.h).
//
// The handle does not keep others from writing, renaming or deleting the file (on Windows it
// shares read, write and delete). readAt never moves a shared position, so one ReadFile may
// serve ranges in any order.
//
// Threads: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tv::platform {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;
#endif

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modUnixSeconds = 0;  // the modification time, seconds since the Unix epoch
  std::int32_t modNanos = 0;        // and its fraction, 0 to 999999999
  bool directory = false;
};

class ReadFile {
 public:
  // Errors in the form "open PATH: REASON".
  static Result<ReadFile> open(const std::filesystem::path& path);

  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  // The size and time of the open file (it may since have been renamed or replaced on disk).
  Result<FileFacts> facts() const;
  // Up to n bytes from offset into buf; 0 at or past the end.
  Result<std::size_t> readAt(std::uint64_t offset, char* buf, std::size_t n) const;
  NativeFile native() const { return handle_; }

 private:
  explicit ReadFile(NativeFile h, std::filesystem::path path) : handle_(h), path_(std::move(path)) {}
  NativeFile handle_;
  std::filesystem::path path_;  // for error texts
};

}  // namespace tv::platform
