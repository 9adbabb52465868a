/*
 * Measures a WAV file by walking its RIFF chunks through a stream, skipping bodies it has no use
 * for and never reading the samples. The byte rate found in "fmt " is held until "data" turns up,
 * so "fmt " has to come first. Running out of chunks gives the same error as a bad header.
 */
#include "transcribe/wav.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>

#include "base/paths.h"
#include "platform/file_reader.h"

namespace tv {

namespace {

std::uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

Result<double> wavSeconds(const std::filesystem::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return fail(file.error());
  const std::uint64_t size = (*file)->size();
  std::istream in(file->get());
  auto notWav = [&] { return fail(Error(pathToUtf8(path) + " is not a WAV file")); };
  char head[12];
  if (!in.read(head, sizeof head) || std::string_view(head, 4) != "RIFF" || std::string_view(head + 8, 4) != "WAVE") {
    return notWav();
  }
  std::uint64_t at = sizeof head;
  std::uint32_t byteRate = 0;
  char chunk[8];
  while (in.read(chunk, sizeof chunk)) {
    const std::string_view id(chunk, 4);
    const std::uint64_t length = le32(chunk + 4);
    at += sizeof chunk;
    if (id == "data") {
      if (byteRate == 0) return notWav();
      // With data starting at byte 44 of a 32044-byte file, a length of 0xFFFFFFFF counts as 32000
      // bytes: 1 second at 32000 bytes per second.
      const std::uint64_t bytes = at + length > size ? size - at : length;
      return static_cast<double>(bytes) / byteRate;
    }
    // Bytes of this chunk already consumed, so that the seek below skips only the remainder.
    std::uint64_t read = 0;
    if (id == "fmt ") {
      char fmt[16];
      if (length < sizeof fmt || !in.read(fmt, sizeof fmt)) return notWav();
      byteRate = le32(fmt + 8);
      read = sizeof fmt;
    }
    const std::uint64_t padded = length + (length & 1);  // chunks are padded to even sizes
    in.seekg(static_cast<std::streamoff>(padded - read), std::ios::cur);
    at += padded;
    if (at > size) return notWav();
  }
  return notWav();
}

}  // namespace tv
