// The operating system seam for the processor count (processors_posix.cpp,
// processors_windows.cpp). Thread-safe.
#pragma once

namespace tv::platform {

// The logical processors this process may run on (its affinity, which a container or a
// start-up option may restrict); at least what std::thread::hardware_concurrency says when the
// affinity cannot be read.
unsigned logicalProcessors();

}  // namespace tv::platform
