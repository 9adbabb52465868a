#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <new>

#include "platform/sha256.h"

namespace tv::platform {

namespace {

constexpr bool ok(NTSTATUS s) { return s >= 0; }

// The provider is opened once for the process: CNG's handles may be shared by threads, and
// opening one costs far more than hashing a short text. (MinGW's headers lack the
// BCRYPT_SHA256_ALG_HANDLE pseudo-handle of newer SDKs.)
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // With the object buffer left to CNG, only a lack of memory makes this fail.
  BCRYPT_ALG_HANDLE alg = provider();
  if (alg == nullptr || !ok(BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  std::size_t left = bytes.size();
  while (left > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(left, std::numeric_limits<ULONG>::max()));
    BCryptHashData(state_->hash, p, piece, 0);
    p += piece;
    left -= piece;
  }
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  BCryptFinishHash(state_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  return d;
}

bool randomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, std::numeric_limits<ULONG>::max()));
    if (!ok(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    out += piece;
    n -= piece;
  }
  return true;
}

void initCrypto() {}

}  // namespace tv::platform
