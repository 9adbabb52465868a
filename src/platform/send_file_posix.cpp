#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "platform/send_file.h"

namespace tv::platform {

#ifdef __linux__
namespace {

// Set once quietBrokenPipes has blocked SIGPIPE on this thread for good.
thread_local bool pipeSignalBlocked = false;

// sendfile has no MSG_NOSIGNAL: a client that has gone would end the process with SIGPIPE. The
// signal is blocked on this thread for the call, and one that the call raised is taken before
// the old mask comes back; on a thread that blocks it for good (quietBrokenPipes) this costs
// nothing.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    if (pipeSignalBlocked) return;
    active_ = true;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    pendingBefore_ = pending();
  }
  ~SigpipeBlocked() {
    if (!active_) return;
    if (!pendingBefore_ && pending()) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  bool pending() const {
    sigset_t set;
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipe_;
  sigset_t old_;
  bool pendingBefore_ = false;
  bool active_ = false;
};

}  // namespace
#endif

void quietBrokenPipes() {
#ifdef __linux__
  if (pipeSignalBlocked) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pipeSignalBlocked = pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
#endif
}

FileSent sendFile(NativeSocket socket, std::intptr_t file, std::uint64_t offset, std::uint64_t length) {
  FileSent out;
#ifdef __linux__
  // One call moves at most about 2 GiB; the kernel takes what the socket buffer has room for.
  constexpr std::uint64_t kMaxCall = 1u << 30;
  SigpipeBlocked quiet;
  while (out.bytes < length) {
    off_t at = static_cast<off_t>(offset + out.bytes);
    const auto want = static_cast<std::size_t>(std::min(length - out.bytes, kMaxCall));
    const ssize_t n = ::sendfile(socket, static_cast<int>(file), &at, want);
    if (n > 0) {
      out.bytes += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return out;  // the file ends here
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && (::fcntl(socket, F_GETFL) & O_NONBLOCK) != 0) {
      // A non-blocking socket: wait until it takes more. On a blocking one the same error
      // means its send time-out passed, which ends the answer as a write would.
      pollfd p{socket, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // sendfile fails only when it has sent nothing in this call.
    out.end = out.bytes == 0 ? FileSent::End::kNothingSent : FileSent::End::kFailed;
    return out;
  }
#else
  (void)socket;
  (void)file;
  (void)offset;
  (void)length;
  out.end = FileSent::End::kNothingSent;
#endif
  return out;
}

}  // namespace tv::platform
