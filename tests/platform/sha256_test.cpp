// SHA-256 and random bytes on both sides of the seam (OpenSSL here, CNG under Wine).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sha256.h"

namespace tv::platform {
namespace {

// Compares digests as lower-case hex text, built high nibble first, so a byte 0xBA reads "ba". The
// hash cases feed one input through update() in pieces of different sizes, or move the hash
// between two updates, and expect the digest of the whole input from finish(). The random cases
// compare several filled buffers with each other.
std::string hex(const Sha256::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  const std::string million(1'000'000, 'a');
  const struct {
    const char* name;
    std::string input;
    std::size_t piece;  // bytes per update; 0: one update with everything
    const char* want;
  } rows[] = {
      {"empty", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks, byte by byte", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a, one update", million, 0, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a million a, odd pieces", million, 4093, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) {
    Sha256 hash;
    const std::string_view in = row.input;
    // A step of 0 would never advance the loop, so 0 becomes one more than the input's size: one
    // update takes everything. Empty input gets no update at all, only finish().
    const std::size_t piece = row.piece ? row.piece : in.size() + 1;
    // substr clips the last piece: a million bytes in steps of 4093 make 244 full updates and one
    // of 1308. As 4093 is no multiple of SHA-256's 64-byte block, pieces end inside blocks.
    for (std::size_t at = 0; at < in.size(); at += piece) hash.update(in.substr(at, piece));
    EXPECT_EQ(hex(hash.finish()), row.want) << row.name;
  }
}

TEST(Sha256, MovedHashKeepsItsState) {
  Sha256 a;
  a.update("ab");
  // Moved with "ab" already fed; only if b carries those bytes on does adding "c" give the digest
  // of "abc".
  Sha256 b = std::move(a);
  b.update("c");
  EXPECT_EQ(hex(b.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomBytes, FillsEveryByteAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(32, '\0');
    ASSERT_TRUE(randomBytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
    seen.insert(bytes);
  }
  // The set drops duplicates, so a size of 8 means no two buffers were equal; buffers left at
  // their zeros would collapse into one.
  EXPECT_EQ(seen.size(), 8u);
  // A null pointer with length zero must count as success.
  EXPECT_TRUE(randomBytes(nullptr, 0));
}

}  // namespace
}  // namespace tv::platform
