/*
 * Turns files, strings and random bytes into hexadecimal text on top of the platform's hash and
 * random source. Both digest functions feed a Sha256 and end in finish, which takes the digest and
 * encodes it. A namespace-scope constant runs initCrypto during static initialisation, ahead of
 * main.
 */
#include "platform/digest.h"

#include <fstream>
#include <vector>

#include "base/hex.h"
#include "base/paths.h"
#include "platform/sha256.h"

namespace tv {

namespace {

std::string finish(platform::Sha256& hash) {
  const auto md = hash.finish();
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md.data()), md.size()));
}

// Before main, so that no static initialiser or thread can reach OpenSSL first.
[[maybe_unused]] const bool kCryptoReady = (initCrypto(), true);

// A stream can fail without setting errno; EIO then stands in, so a failure is never reported as
// success.
std::error_code lastError() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

}  // namespace

Result<FileDigest> fileSha(const std::filesystem::path& path) {
  std::ifstream in;
  // Has to come before open to take effect; the stream then keeps no buffer, and reads land
  // directly in buf.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) return fail(Error::system("open", pathToUtf8(path), lastError()));
  platform::Sha256 hash;
  std::vector<char> buf(1 << 20);
  FileDigest d;
  while (true) {
    errno = 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = in.gcount();
    if (got > 0) {
      hash.update(std::string_view(buf.data(), static_cast<std::size_t>(got)));
      d.bytes += got;
    }
    // The last, short read sets failbit together with eofbit, so the end must be tested before the
    // failure.
    if (in.eof()) break;
    if (!in) return fail(Error::system("read", pathToUtf8(path), lastError()));
  }
  d.sha = finish(hash);
  return d;
}

std::string sha256Hex(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return finish(hash);
}

void initCrypto() { platform::initCrypto(); }

Result<std::string> randomHex(std::size_t n) {
  std::string bytes(n, '\0');
  if (!platform::randomBytes(reinterpret_cast<unsigned char*>(bytes.data()), n)) {
    return fail("the system's random source failed");
  }
  return hexEncode(bytes);
}

}  // namespace tv
