// Linux: one epoll set, each socket in it with EPOLLONESHOT, every waiting thread in epoll_wait
// on it (the kernel wakes one of them for each event). close makes an eventfd readable, which
// stays in the set level-triggered; each thread woken by it writes it once more, so that the
// next sleeping thread wakes too.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/socket_waiter.h"

namespace tv::platform {

namespace {

Error systemError(const char* op) { return Error::system(op, "", std::error_code(errno, std::system_category())); }

}  // namespace

struct SocketWaiter::Impl {
  int epoll = -1;
  int closer = -1;  // the eventfd that close makes readable
  ~Impl() {
    if (closer >= 0) ::close(closer);
    if (epoll >= 0) ::close(epoll);
  }
  void signalClosed() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(closer, &one, sizeof one);
  }
};

SocketWaiter::SocketWaiter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketWaiter::~SocketWaiter() = default;

Result<std::unique_ptr<SocketWaiter>> SocketWaiter::open() {
  auto impl = std::make_unique<Impl>();
  impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epoll < 0) return fail(systemError("socket waiter: epoll_create1"));
  impl->closer = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->closer < 0) return fail(systemError("socket waiter: eventfd"));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kReservedKey;
  if (::epoll_ctl(impl->epoll, EPOLL_CTL_ADD, impl->closer, &ev) != 0) {
    return fail(systemError("socket waiter: epoll_ctl"));
  }
  return std::unique_ptr<SocketWaiter>(new SocketWaiter(std::move(impl)));
}

Status SocketWaiter::arm(NativeSocket s, Key key) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = key;
  // A socket armed before is still in the set, disarmed: modified, which is the common case.
  if (::epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, s, &ev) == 0) return {};
  if (errno == ENOENT && ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, s, &ev) == 0) return {};
  return fail(systemError("socket waiter: epoll_ctl"));
}

void SocketWaiter::forget(NativeSocket s) { ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, s, nullptr); }

// epoll sees the shutdown itself (EPOLLIN with EPOLLHUP).
void SocketWaiter::shutDown(NativeSocket s) { shutdownBoth(s); }

SocketWaiter::Woken SocketWaiter::wait(std::chrono::milliseconds timeout) {
  epoll_event ev{};
  const int n = ::epoll_wait(impl_->epoll, &ev, 1,
                             static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX)));
  if (n <= 0) return {};  // timed out, or a signal cut the wait short
  if (ev.data.u64 == kReservedKey) {
    impl_->signalClosed();
    return {Woken::Kind::kClosed, 0};
  }
  return {Woken::Kind::kReady, ev.data.u64};
}

// An epoll set is itself readable while it holds ready events.
bool SocketWaiter::pending() const {
  pollfd set{impl_->epoll, POLLIN, 0};
  return ::poll(&set, 1, 0) > 0;
}

void SocketWaiter::close() { impl_->signalClosed(); }

}  // namespace tv::platform
