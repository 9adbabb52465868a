// The operating system seam for waiting on many sockets at once from many threads: a server's
// idle connections are parked here, and its free worker threads wait here for the next one
// that has bytes to read (socket_waiter_posix.cpp: epoll on Linux; socket_waiter_windows.cpp:
// WSAPoll with one polling thread at a time).
//
// A socket is watched once per arm: when it becomes readable (bytes, the peer's end, an error,
// or shutDown, which is how a deadline wakes a parked connection) its key comes out of exactly
// one wait, and the socket is not watched again until it is armed again. So
// the thread that got the key owns the socket until it arms it again or forgets it.
//
// Threads: every member may be called from any thread, waits from many at once (each ready
// socket wakes one of them). A socket must be forgotten before it is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/socket_options.h"

namespace tv::platform {

class SocketWaiter {
 public:
  using Key = std::uint64_t;
  // Reserved for the waiter's own use: no socket may be armed with it.
  static constexpr Key kReservedKey = UINT64_MAX;

  struct Woken {
    enum class Kind {
      kReady,     // key's socket is readable
      kTimedOut,  // nothing within the timeout (or the wait was cut short: wait again)
      kClosed,    // close was called: every wait from now on returns this
    };
    Kind kind = Kind::kTimedOut;
    Key key = 0;
  };

  // "socket waiter: REASON" when the system refuses one.
  [[nodiscard]] static Result<std::unique_ptr<SocketWaiter>> open();
  ~SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;

  // Watches s until it is readable once, then hands key to one wait. s is open and not
  // watched at the moment (never armed, or its key came out of a wait since).
  [[nodiscard]] Status arm(NativeSocket s, Key key);
  // Stops watching s (armed or not).
  void forget(NativeSocket s);
  // Shuts both directions of s (see shutdownBoth), so that a thread blocked on it returns, and
  // makes s ready when it is armed. (Windows' poll does not see a socket's own shutdown.)
  void shutDown(NativeSocket s);
  // Blocks until an armed socket is ready, timeout passes, or close is called.
  [[nodiscard]] Woken wait(std::chrono::milliseconds timeout);
  // Whether a socket may be ready with no wait under way to take it, without taking it (on
  // Windows also true while armed sockets are not being polled).
  [[nodiscard]] bool pending() const;
  // Ends every wait, those blocked now and those to come, with kClosed.
  void close();

  struct Impl;

 private:
  explicit SocketWaiter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::platform
