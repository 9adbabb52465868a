// The operating system seam for the memory allocator's settings (allocator_posix.cpp,
// allocator_windows.cpp).
//
// The servers' connections are served by many threads, and glibc gives threads arenas of their own
// (up to eight per core), each keeping what was freed in it for its next use: a state build's lists
// of every book (a few MB at 10,000 books), made on whichever poller's thread asked first and freed
// there, would stay resident once in every arena such a thread used. One arena for every thread
// keeps one copy of that space, reused by each build, and handing large blocks straight back to the
// system keeps the program's memory at what it holds now rather than at the sum of what each thread
// ever held. Small blocks, most of what a connection allocates, come from glibc's per-thread caches
// without the arena's lock.
//
// Threads: call once at start-up, before the servers start their threads.
#pragma once

namespace tv::platform {

// One arena for every thread, and blocks of 1 MiB or more mapped and unmapped one by one. A
// no-op where the allocator has no such settings (Windows, other C libraries).
void boundAllocator();

}  // namespace tv::platform
