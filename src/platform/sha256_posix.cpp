/*
 * Computes SHA-256 digests and random bytes through OpenSSL's libcrypto. Each Sha256 owns one
 * digest context through State: the constructor initialises it, update feeds it and finish reads
 * the result out.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/sha256.h"

namespace tv::platform {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Only an allocation failure makes either fail, which the rest of the program treats alike.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}
// Defaulted here, where State is complete, because unique_ptr must be able to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

Sha256::Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), d.data(), &n);
  return d;
}

bool randomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes its length as an int, so a larger request is filled in pieces; when a later
    // piece fails, the earlier ones stay written.
    const int piece = static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
    if (RAND_bytes(out, piece) != 1) return false;
    out += piece;
    n -= static_cast<std::size_t>(piece);
  }
  return true;
}

// The option counts only if this runs before anything else initialises libcrypto.
void initCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace tv::platform
