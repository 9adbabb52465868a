// Whole-file helpers beside the tests' one temporary folder (tests/fakes/temp_dir.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "fakes/temp_dir.h"

namespace tv::test {

// Writes p whole, creating its folder first.
inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  test::writeText(p, data);
}

inline std::string readAll(const std::filesystem::path& p) { return test::readText(p); }

}  // namespace tv::test
