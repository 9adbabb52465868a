// Writing small ZIP archives with libzip for the EPUB tests: entries from memory, entries that
// inflate to a chosen (huge) size from a few megabytes, and byte patches that give an
// archive what libzip would refuse to write (duplicate names, a wrong checksum).
#pragma once

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/zip/zip_source.h"
#include "support/temp_dir.h"

namespace tv::test {

struct ZipEntry {
  std::string name;
  std::string data;
  bool store = false;  // stored as is rather than deflated
  // When set, the entry holds `data` followed by `fill` repeated up to about `size` bytes in
  // all (whole megabytes), written as a zip bomb.
  std::uint64_t size = 0;
  char fill = ' ';
};

namespace detail {

constexpr std::size_t kChunk = 1 << 20;

// One self-contained piece of raw deflate data: a fresh stream ended by a full flush, so pieces
// can be laid end to end and each inflates without the ones before it.
inline std::string deflatePiece(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// An entry handed to libzip already deflated: `data`, then whole megabytes of `fill` up to
// about `size` bytes, built from one compressed megabyte repeated, so a multi-gigabyte entry
// costs a few megabytes and no time to write.
struct Bomb {
  std::string compressed;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint64_t pos = 0;

  explicit Bomb(const ZipEntry& e) {
    const std::string chunk(kChunk, e.fill);
    const std::string piece = deflatePiece(chunk);
    const std::uint64_t pieces = (e.size - e.data.size()) / kChunk;
    compressed = deflatePiece(e.data);
    crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    for (std::uint64_t i = 0; i < pieces; ++i) {
      compressed += piece;
      crc = static_cast<std::uint32_t>(crc32_combine(crc, chunkCrc, kChunk));
    }
    compressed += std::string("\x03\x00", 2);  // an empty final block
    size = e.data.size() + pieces * kChunk;
  }
};

inline zip_int64_t bombSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* b = static_cast<Bomb*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: b->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(len, b->compressed.size() - b->pos);
      std::memcpy(data, b->compressed.data() + b->pos, n);
      b->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      // A compression method in the stat tells libzip the bytes are deflated already.
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = b->size;
      st->comp_size = b->compressed.size();
      st->crc = b->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return 0;
    case ZIP_SOURCE_FREE: delete b; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

}  // namespace detail

inline void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(file.parent_path());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = platform::zipWriteSource(file, &error);  // a wide name on Windows
  zip_t* z = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (z == nullptr) {
    if (target) zip_source_free(target);
    throw std::runtime_error("zip_open failed");
  }
  for (const ZipEntry& e : entries) {
    zip_source_t* src = e.size > 0 ? zip_source_function(z, &detail::bombSource, new detail::Bomb(e))
                                   : zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (i < 0) throw std::runtime_error("zip_file_add failed: " + e.name);
    if (e.size == 0)
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(z));
}

// Replaces every occurrence of `from` in the file's bytes by `to` (same length): the way to
// make entry names libzip would not write, such as a second entry of the same name.
inline void patchBytes(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  std::string bytes = readAll(file);
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Flips the stored CRC-32 of the entry `name`, in its local header and its directory record.
inline void breakChecksum(const std::filesystem::path& file, const std::string& name) {
  std::string bytes = readAll(file);
  for (auto [sig, crcAt, nameAt] : {std::tuple{std::string("PK\3\4"), std::size_t{14}, std::size_t{30}},
                                    std::tuple{std::string("PK\1\2"), std::size_t{16}, std::size_t{46}}}) {
    for (auto at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1)) {
      if (bytes.compare(at + nameAt, name.size(), name) == 0) bytes[at + crcAt] ^= 0x5a;
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tv::test
