// SHA-256 and cryptographic random bytes from the operating system's side of the seam: OpenSSL's
// libcrypto on POSIX (sha256_posix.cpp), the system's CNG (BCrypt) on Windows
// (sha256_windows.cpp), so that the Windows program carries no TLS library of its own.
// A Sha256 is used by one thread at a time; different objects and randomBytes are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace tv::platform {

// A running SHA-256 over the bytes given to update, in order. finish ends it; update and finish
// must not be called after finish.
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills n bytes at out from the system's cryptographic random source; false when it failed.
bool randomBytes(unsigned char* out, std::size_t n);

// Readies the library behind this seam for threads that may still use it while the process
// ends: OpenSSL without its exit-time clean-up on POSIX (which would free locks under them);
// nothing on Windows. Later calls do nothing.
void initCrypto();

}  // namespace tv::platform
