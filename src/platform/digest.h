// SHA-256 digests and random text, on the system's cryptography (platform/sha256.h: OpenSSL's
// libcrypto, CNG on Windows). Digests are always written as 64 lower-case hexadecimal digits.
// The program's own vocabulary over the seam, hence in namespace tv. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

struct FileDigest {
  std::string sha;         // 64 lower-case hex digits
  std::int64_t bytes = 0;  // how many bytes were read
};

// Reads the file once, start to end, through a fixed buffer. On failure the platform's error
// ("open PATH: REASON" or "read PATH: REASON").
Result<FileDigest> fileSha(const std::filesystem::path& path);

std::string sha256Hex(std::string_view bytes);

// Initialises OpenSSL (where the seam uses it) without its exit-time clean-up. Threads (a server's connections, a
// download) may still use the library while the process ends, and the clean-up would free
// locks under them. Must come before any other use of OpenSSL, libcurl's included: every
// program linking this file calls it during static initialisation, and start-up and the
// libcurl seams call it again (later calls do nothing).
void initCrypto();

// 2n lower-case hex digits from n bytes of the operating system's cryptographic random source.
Result<std::string> randomHex(std::size_t n);

}  // namespace tv
