#include "platform/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tv::platform {

void boundAllocator() {
#if defined(__GLIBC__)
  // A fixed threshold also ends glibc's own raising of it after each large free, which would
  // otherwise keep the next large block in an arena instead of its own mapping.
  constexpr int kMapFrom = 1 << 20;
  (void)mallopt(M_ARENA_MAX, 1);
  (void)mallopt(M_MMAP_THRESHOLD, kMapFrom);
#endif
}

}  // namespace tv::platform
