#include "platform/allocator.h"

namespace tv::platform {

// The Windows heap has no per-thread arenas to bound.
void boundAllocator() {}

}  // namespace tv::platform
