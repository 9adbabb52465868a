/*
 * Finds the playing time of a WAV file from its first bytes and its total size. The path overload
 * reads the head and hands it to the other overload, which walks the chunks in memory, taking the
 * byte rate from "fmt " and dividing the size of "data" by it. Whatever cannot be measured gives
 * nullopt, for which transcribe falls back on its estimate.
 */
#include "transcribe/wav_length.h"

#include <cstdint>
#include <string>

#include "platform/file_reader.h"

namespace tv {

namespace {

// FFmpeg puts a LIST chunk of a few dozen bytes between "fmt " and "data".
constexpr std::size_t kHeadBytes = 4096;

std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

}  // namespace

std::optional<double> wavSeconds(std::string_view head, std::uint64_t fileSize) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return std::nullopt;
  std::uint32_t byteRate = 0;
  // The bound keeps the id and size reads inside head; a "data" header beyond it is not found.
  for (std::uint64_t at = 12; at + 8 <= head.size();) {
    const std::string_view id = head.substr(static_cast<std::size_t>(at), 4);
    const std::uint32_t size = le32(head, static_cast<std::size_t>(at) + 4);
    const std::uint64_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > head.size()) return std::nullopt;
      byteRate = le32(head, static_cast<std::size_t>(body) + 8);
    } else if (id == "data") {
      if (byteRate == 0 || body > fileSize) return std::nullopt;
      const std::uint64_t rest = fileSize - body;
      // A size of 0 or 0xFFFFFFFF is taken as not filled in, so everything after the header
      // counts.
      const std::uint64_t bytes = size == 0 || size == 0xFFFFFFFF || size > rest ? rest : size;
      return static_cast<double>(bytes) / byteRate;
    }
    // The sum is made in 64 bits, so a huge size ends the loop instead of wrapping back.
    at = body + size + (size & 1);  // chunks are padded to an even size
  }
  return std::nullopt;
}

std::optional<double> wavSeconds(const std::filesystem::path& wav) {
  auto file = platform::FileReader::open(wav);
  if (!file) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  const auto got = (*file)->sgetn(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was read, or a short file's zero filling would be parsed as chunks.
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return wavSeconds(head, (*file)->size());
}

}  // namespace tv
