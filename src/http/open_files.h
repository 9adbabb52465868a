// OpenFiles: the files of recent downloads kept open for the next request of the same file, so
// that a client fetching a file in many ranges costs no open, fstat and close per range.
//
// A file is kept under its path and an identity the caller gives (what the caller knows the
// file to be, a digest of its bytes): take hands out a kept reader only for the same path and
// identity, and each reader to one caller at a time, since a reader's position is its own. The
// epoch is the caller's count of changes to the files it serves (a library's generation): a
// take under another epoch than the last closes every kept file first, so a file whose book
// changed or went is not held open past the next request. At most capacity files are kept; the
// one given back longest ago is closed first. Where an open file keeps its folder from being
// renamed (Windows, platform::openFileHoldsFolder), nothing is kept.
//
// Threads: any thread; mu_ guards kept_ and epoch_, and no file is opened or closed under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/file_reader.h"

namespace tv::http {

class OpenFiles {
 public:
  // A few phones' connections at once, each with the file it is fetching.
  static constexpr std::size_t kCapacity = 32;

  explicit OpenFiles(std::size_t capacity = kCapacity);
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;

  // A reader of path kept under identity in this epoch, or else the file opened afresh
  // (platform::FileReader::open's errors).
  Result<std::unique_ptr<platform::FileReader>> take(const std::filesystem::path& path, std::string_view identity,
                                                     std::uint64_t epoch) EXCLUDES(mu_);
  // Keeps file for a later take of path and identity in epoch; closed at once when epoch has
  // passed.
  void give(const std::filesystem::path& path, std::string_view identity, std::uint64_t epoch,
            std::unique_ptr<platform::FileReader> file) EXCLUDES(mu_);

  // How many files are kept open now.
  std::size_t kept() const EXCLUDES(mu_);

 private:
  struct Entry {
    std::filesystem::path::string_type path;
    std::string identity;
    std::unique_ptr<platform::FileReader> file;
  };

  const std::size_t capacity_;
  mutable Mutex mu_;
  std::vector<Entry> kept_ GUARDED_BY(mu_);  // oldest first
  std::uint64_t epoch_ GUARDED_BY(mu_) = 0;
};

}  // namespace tv::http
