// Sending part of an open file to a connected TCP socket without copying it through our own
// memory: sendfile on Linux, TransmitFile on Windows. Where neither exists (other POSIX systems)
// the call sends nothing and says it failed, so the caller copies the bytes itself.
//
// The socket must be a blocking one (as the HTTP server's are); the call returns when all
// length bytes are sent, the file ends first (it was cut short while being sent), or the call
// fails.
//
// Threads: any thread; the socket and file belong to the caller for the time of the call.
#pragma once

#include <cstdint>

namespace tv::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

struct FileSent {
  enum class End {
    kDone,         // every byte asked for was sent, or the file ended first
    kNothingSent,  // the call failed, or does not exist here, before any byte went out
    kFailed,       // the call failed after bytes may have gone out
  };
  std::uint64_t bytes = 0;  // bytes known to have been sent
  End end = End::kDone;
};

// Blocks SIGPIPE on the calling thread for the rest of its life, so that sendFile on it spends
// no system calls on the signal mask; a thread that serves many sends calls it once, first. A
// SIGPIPE the thread raises afterwards stays pending on it, unseen, and goes with the thread
// (children start with an empty mask, spawn_posix.cpp). A no-op on Windows, which has no
// SIGPIPE.
void quietBrokenPipes();

// file is an open file's descriptor, or its HANDLE on Windows (FileReader::handle). Its
// position is not used and, on Linux, not moved.
FileSent sendFile(NativeSocket socket, std::intptr_t file, std::uint64_t offset, std::uint64_t length);

}  // namespace tv::platform
