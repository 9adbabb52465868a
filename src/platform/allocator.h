// The operating system seam for the memory allocator's settings (allocator_posix.cpp,
// allocator_windows.cpp).
//
// The servers' connections are served by many threads, and glibc gives threads arenas of their
// own (up to eight per core), each keeping what was freed in it for its next use: a
// multi-megabyte state document built on one poller's thread and freed on another's stays
// resident in both. Bounding the arenas and handing large blocks straight back to the system
// keeps the program's memory at what it holds now rather than at the sum of what each thread
// ever held.
//
// Threads: call once at start-up, before the servers start their threads.
#pragma once

namespace tv::platform {

// Two arenas for every thread, and blocks of 1 MiB or more mapped and unmapped one by one. A
// no-op where the allocator has no such settings (Windows, other C libraries).
void boundAllocator();

}  // namespace tv::platform
