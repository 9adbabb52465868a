// The operating system seam for the options of the HTTP servers' TCP sockets that differ by
// system (socket_options_posix.cpp, socket_options_windows.cpp). Each call acts on one socket
// and is safe from any thread that may use it.
#pragma once

#include <cstdint>
#include <system_error>

namespace tv::platform {

// The system's own socket: a descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Keeps s out of the programs this one starts (FD_CLOEXEC; on Windows the handle is made not
// inheritable), so a tool never holds the port or a client's connection open. Best effort.
void noInherit(NativeSocket s);

// Shuts both directions of s, so that a thread blocked reading or writing it returns.
void shutdownBoth(NativeSocket s);

// Sets how a listening socket owns its port, before it is bound. POSIX: SO_REUSEADDR, so that a
// restarted program binds at once past connections in TIME_WAIT (never SO_REUSEPORT, which would
// let a second copy bind the same port). Windows: SO_EXCLUSIVEADDRUSE, as SO_REUSEADDR there
// would let another socket take the port. Returns the system's error, or none.
std::error_code claimPort(NativeSocket s);

}  // namespace tv::platform
