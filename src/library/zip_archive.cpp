/*
 * Wraps a libzip handle that open() creates read-only and that the other methods query by entry
 * index. Lookups by name go through find(), a linear scan, and continue with the index it gives.
 * The views that name() returns point into libzip's memory, so they must not outlive the archive.
 */
#include "library/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "platform/zip/zip_source.h"

namespace tv {

// Closes without writing anything back and, unlike zip_close, has no failure to handle.
void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }

ZipArchive::ZipArchive(zip* z) : zip_(z) {
  // A negative count cast to size_t would become huge and let find() run past the entries, so it
  // is taken as 0.
  const zip_int64_t n = zip_get_num_entries(z, 0);
  count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<ZipArchive> ZipArchive::open(const std::filesystem::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = platform::zipFileSource(file, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (z == nullptr) {
    zip_source_free(source);  // still ours when the open failed
    return std::nullopt;
  }
  return ZipArchive(z);
}

std::string_view ZipArchive::name(std::size_t i) const {
  const char* n = zip_get_name(zip_.get(), i, ZIP_FL_ENC_RAW);
  return n ? std::string_view(n) : std::string_view();
}

bool ZipArchive::nameIsUtf8(std::size_t i) const {
  // Read as the format says, an unmarked name is CP437, which differs from its bytes as soon as
  // one is past ASCII.
  const char* strict = zip_get_name(zip_.get(), i, ZIP_FL_ENC_STRICT);
  // An unmarked byte 0x82 is converted to the two bytes of "é" and no longer matches the raw name,
  // while plain "book" is the same both ways.
  return strict != nullptr && std::string_view(strict) == name(i);
}

std::optional<std::size_t> ZipArchive::find(std::string_view wanted) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (name(i) == wanted) return i;
  }
  return std::nullopt;
}

std::string ZipArchive::readPrefix(std::string_view wanted, std::size_t limit) const {
  const auto index = find(wanted);
  return index ? readPrefix(*index, limit) : std::string();
}

std::string ZipArchive::readPrefix(std::size_t index, std::size_t limit) const {
  std::string data;
  zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
  if (f == nullptr) return data;
  constexpr std::size_t kChunk = 64 * 1024;
  // The buffer grows with the data, so a large limit costs no memory up front. With a limit of
  // 100000, a long entry is asked for 65536 bytes and, if they all arrive, for 34464 more.
  while (data.size() < limit) {
    const std::size_t want = std::min(kChunk, limit - data.size());
    const std::size_t had = data.size();
    data.resize(had + want);
    const zip_int64_t got = zip_fread(f, data.data() + had, want);
    // Trims the unread tail; a fault (negative) counts as 0 bytes, so no filler zeros reach the
    // caller.
    data.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) break;
  }
  zip_fclose(f);
  return data;
}

zip_source* ZipArchive::storedSource(zip* target, std::size_t index) const {
  return zip_source_zip(target, zip_.get(), index, ZIP_FL_COMPRESSED, 0, -1);
}

}  // namespace tv
