// A file opened for reading as a stream buffer, with its size and modification time taken from
// the open handle (fstat, GetFileInformationByHandle) rather than from the path: a file
// replaced under the same name after the open cannot give a size that does not match the
// bytes read. On Windows the file is opened with every sharing mode, so renaming or deleting
// it (a book being removed) is not blocked by a download in progress.
//
// Threads: one reader belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <streambuf>
#include <vector>

#include "base/error.h"

namespace tv::platform {

// Whether an open file keeps its folder from being renamed or removed (Windows): there a file
// must not be held open longer than a request needs it.
bool openFileHoldsFolder();

class FileReader : public std::streambuf {
 public:
  // Errors in the form "open PATH: REASON" ("stat PATH: REASON" when the handle gives no size).
  static Result<std::unique_ptr<FileReader>> open(const std::filesystem::path& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::uint64_t size() const { return size_; }
  // The open file's descriptor (a HANDLE on Windows), for sending from it (send_file.h); reads
  // through it by others would move the position this buffer reads at.
  std::intptr_t handle() const { return handle_; }
  std::chrono::system_clock::time_point modified() const { return modified_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  // The buffer is made at the first read through it: an answer sent straight from the handle
  // (send_file.h) never needs one.
  static constexpr std::size_t kBuffer = 64 * 1024;
  explicit FileReader(std::intptr_t handle) : handle_(handle) {}
  // One read at the current position of the handle: bytes read, 0 at the end, -1 on failure.
  std::int64_t readRaw(char* s, std::size_t n);
  // Moves the handle to offset from the start; false on failure.
  bool seekRaw(std::uint64_t offset);

  std::intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
  std::uint64_t size_ = 0;
  std::chrono::system_clock::time_point modified_;
  std::uint64_t bufStart_ = 0;  // file offset of buf_'s first byte
  std::vector<char> buf_;
};

}  // namespace tv::platform
