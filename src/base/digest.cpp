/*
 * Computes SHA-256 digests of files and strings through OpenSSL's EVP calls, and turns bytes into
 * hexadecimal text and back. Both digest functions hold their context in an MdCtx and end in
 * finish, which passes the raw digest to hexEncode. randomHex takes the same last step with bytes
 * from RAND_bytes.
 */
#include "base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <memory>
#include <vector>

#include "base/paths.h"

namespace tv {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Closes the digest, after which ctx takes no more data. n receives the length written, 32 for
// SHA-256, so the text has 64 characters.
std::string finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Before main, so that no static initialiser or thread can reach OpenSSL first.
[[maybe_unused]] const bool kCryptoReady = (initCrypto(), true);

// A stream can fail without setting errno; EIO then stands in, since code 0 would read as success.
std::error_code lastError() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

}  // namespace

Result<FileDigest> fileSha(const std::filesystem::path& path) {
  std::ifstream in;
  // Must come before open to take effect everywhere; reads then bypass the stream's own buffer.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) return fail(Error::system("open", pathToUtf8(path), lastError()));
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  FileDigest d;
  while (true) {
    errno = 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // A short last read sets eof and fail together, so its bytes are hashed first and eof is
    // tested before failure. A file of 1 MiB + 5 bytes gives 1048576, then 5 with eof.
    const auto got = in.gcount();
    if (got > 0) {
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got));
      d.bytes += got;
    }
    if (in.eof()) break;
    if (!in) return fail(Error::system("read", pathToUtf8(path), lastError()));
  }
  d.sha = finish(ctx.get());
  return d;
}

std::string sha256Hex(std::string_view bytes) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish(ctx.get());
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4a", hi is 4 and lo is 10, giving 4 * 16 + 10 = 74, the byte 'J'.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// With this option OpenSSL registers no exit handler, so its cleanup does not run by itself at
// process exit.
void initCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

Result<std::string> randomHex(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    return fail("the system's random source failed");
  }
  return hexEncode(bytes);
}

}  // namespace tv
