#include "http/connections.h"

#include "base/thread.h"

#include <algorithm>

namespace tv::http {

Connections::Connections(Caps caps, Clock::duration tick) : caps_(caps), tick_(tick) {}

Connections::~Connections() { stop(); }

std::optional<Connections::Id> Connections::admit(const std::string& peer) {
  MutexLock lock(mu_);
  if (stopping_) return std::nullopt;
  const auto known = perPeer_.find(peer);
  const std::size_t fromPeer = known == perPeer_.end() ? 0 : known->second;
  const auto strangers = untrustedPerPeer_.find(peer);
  const std::size_t untrustedFromPeer = strangers == untrustedPerPeer_.end() ? 0 : strangers->second;
  if (fromPeer >= caps_.perPeer || untrustedFromPeer >= caps_.untrustedPerPeer) return std::nullopt;
  const bool peerTrusted = fromPeer > untrustedFromPeer;
  const std::size_t untrustedPlaces = caps_.max - std::min(caps_.max, caps_.keptForTrusted);
  // Connections already told to close hold a place in all until they have closed, but none
  // of the strangers' (evictStranger).
  const bool full = live_.size() - leaving_ >= caps_.max || (!peerTrusted && untrusted_ >= untrustedPlaces);
  if (full && !evictStranger(peer, untrustedFromPeer)) return std::nullopt;
  const Id id = nextId_++;
  live_[id].peer = peer;
  ++perPeer_[peer];
  ++untrustedPerPeer_[peer];
  ++untrusted_;
  return id;
}

// Many addresses together can fill the strangers' places, each within its own cap; a new
// client (a phone's first connection, untrusted until its first request) would then find no
// place at all. So a newcomer takes the place of the oldest stranger's connection of the peer
// holding the most of them, as long as that peer holds at least two more than the newcomer's
// own: the strangers' places even out between peers, and one peer alone never gains by it.
bool Connections::evictStranger(const std::string& peer, std::size_t untrustedFromPeer) {
  const std::string* heaviest = nullptr;
  std::size_t most = untrustedFromPeer + 1;
  for (const auto& [other, count] : untrustedPerPeer_) {
    if (other != peer && count > most) {
      heaviest = &other;
      most = count;
    }
  }
  if (heaviest == nullptr) return false;
  for (auto& [id, e] : live_) {
    if (e.trusted || e.leaving || !e.interrupt || e.peer != *heaviest) continue;
    e.leaving = true;
    ++leaving_;
    untrustedGone(e.peer);
    e.interrupt();
    return true;
  }
  return false;
}

void Connections::trust(Id id) {
  MutexLock lock(mu_);
  const auto it = live_.find(id);
  // One told to close stays a stranger: its place is already promised to another.
  if (it == live_.end() || it->second.trusted || it->second.leaving) return;
  it->second.trusted = true;
  untrustedGone(it->second.peer);
}

void Connections::untrustedGone(const std::string& peer) {
  --untrusted_;
  const auto it = untrustedPerPeer_.find(peer);
  if (it != untrustedPerPeer_.end() && --it->second == 0) untrustedPerPeer_.erase(it);
}

Result<Connections::Deadline*> Connections::open(Id id, std::function<void()> interrupt, Clock::time_point deadline) {
  MutexLock lock(mu_);
  const auto it = live_.find(id);
  if (it == live_.end()) return fail("connection: not admitted");
  if (stopping_) {
    release(it);
    return fail("connection: the server is stopping");
  }
  if (!housekeeper_.joinable()) {
    auto housekeeper = startThread([this] { housekeep(); });
    if (!housekeeper) {
      release(it);
      return fail(housekeeper.error());
    }
    housekeeper_ = std::move(*housekeeper);
  }
  it->second.interrupt = std::move(interrupt);
  it->second.deadline.at_ = deadline.time_since_epoch().count();
  if (housekeeperIdle_ && deadline != kNoDeadline) changed_.notify_all();
  return &it->second.deadline;
}

void Connections::setDeadline(Deadline& d, Clock::time_point deadline) {
  d.at_ = deadline.time_since_epoch().count();
  if (deadline == kNoDeadline || !housekeeperIdle_) return;
  MutexLock lock(mu_);
  changed_.notify_all();
}

void Connections::close(Id id) {
  MutexLock lock(mu_);
  const auto it = live_.find(id);
  if (it == live_.end()) return;
  release(it);
  changed_.notify_all();
}

bool Connections::stopping() const {
  MutexLock lock(mu_);
  return stopping_;
}

void Connections::interruptAll() {
  MutexLock lock(mu_);
  stopping_ = true;
  for (auto& [id, e] : live_) {
    if (e.interrupt) e.interrupt();
  }
}

void Connections::stop() {
  interruptAll();
  MutexLock lock(mu_);
  changed_.wait(lock, [&]() REQUIRES(mu_) { return live_.empty(); });
  quit_ = true;
  changed_.notify_all();
  std::jthread housekeeper = std::move(housekeeper_);
  lock.unlock();
  if (housekeeper.joinable()) housekeeper.join();
}

void Connections::release(std::map<Id, Entry>::iterator it) {
  if (it->second.leaving) {
    --leaving_;
  } else if (!it->second.trusted) {
    untrustedGone(it->second.peer);
  }
  const auto peer = perPeer_.find(it->second.peer);
  if (peer != perPeer_.end() && --peer->second == 0) perPeer_.erase(peer);
  live_.erase(it);
}

bool Connections::fireDeadlines(Clock::rep now) {
  constexpr Clock::rep kNone = kNoDeadline.time_since_epoch().count();
  bool pending = false;
  for (auto& [id, e] : live_) {
    Clock::rep at = e.deadline.at_;
    if (at == kNone) continue;
    // Not fired when the connection has just moved it on.
    if (at <= now) {
      if (e.deadline.at_.compare_exchange_strong(at, kNone) && e.interrupt) e.interrupt();
    } else {
      pending = true;
    }
  }
  return pending;
}

void Connections::housekeep() {
  MutexLock lock(mu_);
  for (;;) {
    if (quit_) return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    bool pending = fireDeadlines(now);
    if (!pending) {
      // A deadline set from here on sees the flag and wakes this wait.
      housekeeperIdle_ = true;
      pending = fireDeadlines(now);
      if (pending) housekeeperIdle_ = false;
    }
    if (pending) {
      changed_.wait_for(lock, tick_);
    } else {
      changed_.wait(lock);
    }
    housekeeperIdle_ = false;
  }
}

}  // namespace tv::http
