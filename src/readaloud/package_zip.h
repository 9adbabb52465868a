// The archive of the read-aloud EPUB as libzip writes it: entries are added in the order they
// are to appear, each from bytes in memory (compressed or stored), from a file on disk (stored,
// read as a stream when the archive is written, so the audio never sits in memory) or copied
// from the ebook's archive as stored there. Nothing is written before close(), which writes
// the whole archive at once (ZIP64 where an entry or the archive passes 4 GiB), reports its
// progress and gives up when stop is requested; the file at path appears only when the archive
// is complete, and is flushed to the disk before close() returns. An object that is destroyed
// without a successful close() leaves no file behind.
//
// Threads: one object belongs to one thread.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "library/zip_archive.h"

struct zip;

namespace tv {

class PackageZip {
 public:
  enum class Store { kCompress, kStore };

  // Errors: "open PATH: REASON".
  static Result<PackageZip> create(const std::filesystem::path& path);
  PackageZip(PackageZip&&) noexcept = default;
  ~PackageZip();

  // utf8: name is UTF-8 (ours always are); false for a name taken from an ebook's entry that
  // is not (ZipArchive::nameIsUtf8).
  Status addBytes(std::string_view name, std::string data, Store store, bool utf8 = true);
  Status addFile(std::string_view name, const std::filesystem::path& file);
  // Entry index of from, under name (its stored bytes) and the original's marking of them as
  // UTF-8 or not. from must stay open until close() has returned.
  Status addCopy(std::string_view name, const ZipArchive& from, std::size_t index);
  // Errors: "write PATH: REASON"; Error::cancelled() after a stop.
  Status close(const std::stop_token& stop, const std::function<void(double)>& progress);

 private:
  struct Discard {
    void operator()(zip* z) const;
  };
  PackageZip(zip* z, std::filesystem::path path);
  Status add(std::string_view name, struct zip_source* source, Store store, bool setStore, bool utf8 = true);

  std::unique_ptr<zip, Discard> zip_;
  std::filesystem::path path_;
  std::deque<std::string> buffers_;  // what the memory entries point into, until close
};

}  // namespace tv
