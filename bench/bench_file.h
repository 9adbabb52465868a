// The file the download benchmarks serve: 256 MiB of fixed pseudo-random bytes, "file.bin" in a
// folder of this run's own, written on first use. The caller removes the folder at the end.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tv::bench {

inline constexpr std::size_t kFileSize = 256u << 20;

inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tv-download-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::string block(1 << 20, '\0');
    std::mt19937 gen(1);
    for (char& c : block) c = static_cast<char>(gen());
    std::ofstream out(d / "file.bin", std::ios::binary);
    for (std::size_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return d;
  }();
  return dir;
}

}  // namespace tv::bench
