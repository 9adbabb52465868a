// Windows: WSAPoll, which many threads cannot share the way epoll can. One waiting thread at a
// time (the leader) polls every armed socket and a wake socket; the others wait on a condition
// for the sockets it found ready, or to lead the next poll. Arming or forgetting a socket
// while the leader polls sends a datagram to the wake socket (a UDP socket on the loopback
// bound to itself), so the next poll takes the change in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/socket_waiter.h"
#include "platform/winsock_start.h"

namespace tv::platform {

namespace {

Error socketError(const char* op) {
  return Error::system(op, "", std::error_code(::WSAGetLastError(), std::system_category()));
}

}  // namespace

struct SocketWaiter::Impl {
  SOCKET wake = INVALID_SOCKET;
  sockaddr_in wakeAddress{};

  Mutex mu;  // guards everything below
  std::condition_variable_any changed;
  std::map<SOCKET, Key> armed GUARDED_BY(mu);
  // Found ready (by a poll, or shutDown), not yet handed to a wait.
  std::deque<std::pair<SOCKET, Key>> ready GUARDED_BY(mu);
  bool leading GUARDED_BY(mu) = false;  // a thread is in WSAPoll
  bool closed GUARDED_BY(mu) = false;

  ~Impl() {
    if (wake != INVALID_SOCKET) ::closesocket(wake);
  }
  // Cuts the leader's poll short.
  void poke() REQUIRES(mu) {
    if (!leading) return;
    const char byte = 0;
    ::sendto(wake, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakeAddress), sizeof wakeAddress);
  }
  void drainWake() {
    char sink[64];
    while (::recv(wake, sink, sizeof sink, 0) > 0) {
    }
  }
};

SocketWaiter::SocketWaiter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketWaiter::~SocketWaiter() = default;

Result<std::unique_ptr<SocketWaiter>> SocketWaiter::open() {
  startWinsock();
  auto impl = std::make_unique<Impl>();
  impl->wake = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (impl->wake == INVALID_SOCKET) return fail(socketError("socket waiter: socket"));
  impl->wakeAddress.sin_family = AF_INET;
  impl->wakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof impl->wakeAddress;
  if (::bind(impl->wake, reinterpret_cast<const sockaddr*>(&impl->wakeAddress), sizeof impl->wakeAddress) != 0 ||
      ::getsockname(impl->wake, reinterpret_cast<sockaddr*>(&impl->wakeAddress), &length) != 0) {
    return fail(socketError("socket waiter: bind"));
  }
  u_long nonBlocking = 1;
  // FIONBIO is an unsigned code past LONG_MAX; ioctlsocket takes the same bits as a long.
  if (::ioctlsocket(impl->wake, static_cast<long>(FIONBIO), &nonBlocking) != 0) {
    return fail(socketError("socket waiter: ioctlsocket"));
  }
  return std::unique_ptr<SocketWaiter>(new SocketWaiter(std::move(impl)));
}

Status SocketWaiter::arm(NativeSocket s, Key key) {
  MutexLock lock(impl_->mu);
  impl_->armed[static_cast<SOCKET>(s)] = key;
  impl_->poke();
  return {};
}

void SocketWaiter::forget(NativeSocket s) {
  MutexLock lock(impl_->mu);
  std::erase_if(impl_->ready, [&](const auto& r) { return r.first == static_cast<SOCKET>(s); });
  if (impl_->armed.erase(static_cast<SOCKET>(s)) > 0) impl_->poke();
}

void SocketWaiter::shutDown(NativeSocket s) {
  shutdownBoth(s);
  Impl& w = *impl_;
  MutexLock lock(w.mu);
  const auto it = w.armed.find(static_cast<SOCKET>(s));
  if (it == w.armed.end()) return;
  w.ready.emplace_back(*it);
  w.armed.erase(it);
  w.changed.notify_all();
  w.poke();
}

SocketWaiter::Woken SocketWaiter::wait(std::chrono::milliseconds timeout) {
  Impl& w = *impl_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(w.mu);
  for (;;) {
    if (w.closed) return {Woken::Kind::kClosed, 0};
    if (!w.ready.empty()) {
      const Key key = w.ready.front().second;
      w.ready.pop_front();
      return {Woken::Kind::kReady, key};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return {};
    if (w.leading) {
      w.changed.wait_until(lock, until);
      continue;
    }
    std::vector<WSAPOLLFD> polled(1 + w.armed.size());
    polled[0].fd = w.wake;
    polled[0].events = POLLRDNORM;
    std::size_t i = 1;
    for (const auto& [s, key] : w.armed) {
      polled[i].fd = s;
      polled[i++].events = POLLRDNORM;
    }
    w.leading = true;
    lock.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    const int n = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()),
                            static_cast<INT>(std::min<decltype(left)>(left, INT_MAX)));
    if (polled[0].revents != 0) w.drainWake();
    lock.lock();
    w.leading = false;
    // A fault of the poll itself: the next one is tried after a pause, not at once.
    if (n < 0) w.changed.wait_for(lock, std::chrono::milliseconds(10));
    for (std::size_t j = 1; n > 0 && j < polled.size(); ++j) {
      if (polled[j].revents == 0) continue;
      // Only a socket still armed counts: one forgotten meanwhile is someone else's now.
      const auto it = w.armed.find(polled[j].fd);
      if (it == w.armed.end()) continue;
      w.ready.emplace_back(*it);
      w.armed.erase(it);
    }
    w.changed.notify_all();
  }
}

bool SocketWaiter::pending() const {
  MutexLock lock(impl_->mu);
  return !impl_->ready.empty() || (!impl_->leading && !impl_->armed.empty());
}

void SocketWaiter::close() {
  MutexLock lock(impl_->mu);
  impl_->closed = true;
  impl_->poke();
  impl_->changed.notify_all();
}

}  // namespace tv::platform
