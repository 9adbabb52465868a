// The allocator's bound: after it, a large block freed goes back to the system and the next one
// of its size is mapped afresh, instead of glibc raising its mapping threshold after the free
// and keeping the next block in an arena (where a freed state document would stay resident).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tv::platform {
namespace {

TEST(Allocator, LargeBlocksAreMappedEvenAfterOneWasFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  boundAllocator();  // a no-op here, or under a sanitizer's own allocator; still callable
  GTEST_SKIP() << "glibc's allocator is not the one in use";
#else
  boundAllocator();
  constexpr std::size_t kDocument = 5u << 20;
  for (int round = 0; round < 3; ++round) {
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* block = std::malloc(kDocument);
    ASSERT_NE(block, nullptr);
    static_cast<volatile char*>(block)[0] = 1;
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kDocument) << "round " << round << ": the block is its own mapping";
    std::free(block);
    EXPECT_LE(mallinfo2().hblkhd, mappedBefore) << "round " << round << ": the mapping is gone with the block";
  }
#endif
}

}  // namespace
}  // namespace tv::platform
