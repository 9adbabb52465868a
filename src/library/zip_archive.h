// A ZIP archive opened read-only, for looking at entry names and reading a bounded prefix of an
// entry without extracting anything to disk.
//
// Entries are seen in central-directory order and their names exactly as stored (no guessing of
// code pages), so comparisons are byte for byte. Reading decompresses only as much as asked for,
// which keeps a zip bomb from inflating past the caller's limit. The archive is closed when the
// object is destroyed. One object must not be used from two threads at once; separate objects
// (even of the same file) are independent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace tv {

class ZipArchive {
 public:
  // nullopt when the file is missing, unreadable or not a ZIP archive.
  static std::optional<ZipArchive> open(const std::filesystem::path& file);

  std::size_t size() const { return count_; }
  // The stored name of entry i (i < size()); empty when the archive cannot tell it.
  std::string_view name(std::size_t i) const;
  // Whether entry i's stored name is marked as UTF-8 or is plain ASCII; otherwise its bytes are
  // in the old code page of the tool that wrote it (CP437 by the format).
  bool nameIsUtf8(std::size_t i) const;
  // The first entry, in directory order, whose name is exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const;
  // Up to `limit` bytes of the uncompressed content of the first entry named `name`. A missing
  // entry, or one that cannot be opened (encrypted, unknown method), gives no data; a read fault
  // keeps what was read before it.
  std::string readPrefix(std::string_view name, std::size_t limit) const;
  // The same for entry i (i < size()).
  std::string readPrefix(std::size_t i, std::size_t limit) const;
  // A libzip source of entry i's bytes as stored (still compressed, nothing inflated), for
  // copying the entry whole into another archive that target writes; nullptr when libzip
  // refuses. This archive must stay open until target is closed or discarded.
  zip_source* storedSource(zip* target, std::size_t i) const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipArchive(zip* z);

  std::unique_ptr<zip, Closer> zip_;
  std::size_t count_ = 0;
};

}  // namespace tv
