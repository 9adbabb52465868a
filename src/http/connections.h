// The open connections of one server: how many it may hold, and the deadlines that end
// connections whose peer stalls. (The threads that serve them are Workers'.)
//
// The server admits each accepted connection here before it serves it. Past a cap (see Caps)
// admit refuses, and the server answers 503 from the accepting thread. A connection is
// untrusted until trust is called for it (its client proved it has business here): untrusted
// connections are held to fewer per peer and never take the places kept for trusted ones, so
// strangers holding every place they may cannot shut out a client that has proved itself. A
// peer with a trusted connection open has its new connections admitted to the kept places too
// (they are untrusted until they prove themselves in turn). When the places are full, a new
// connection from a peer holding few strangers' places closes the oldest stranger's connection
// of the peer holding the most (see evictStranger), so that many addresses together cannot
// shut a new client out either.
//
// A connection may set a deadline (for its request headers, or for the idle time between
// requests). When it passes, the housekeeping thread calls the connection's interrupt (which
// shuts its socket down): a blocking read fails, and a parked connection becomes readable, so
// the worker that takes it sees the end and closes it. Deadlines are checked every tick, so one
// may fire up to a tick late; ticks run only while a deadline is set. The housekeeping thread
// is this class's own and is joined by stop.
//
// Threads: every member may be called from any thread. mu_ guards everything below it but the
// deadlines, which are atomics set without it on the path of every request (and taken back by
// the housekeeping thread when they fire); an interrupt is called with mu_ held, and only
// between open and close, so it never touches a socket that the connection has closed (and
// the system may have handed out again).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"

namespace tv::http {

class Connections {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  struct Caps {
    std::size_t max = 256;               // connections in all
    std::size_t perPeer = 128;           // from one peer
    std::size_t untrustedPerPeer = 128;  // untrusted ones from one peer
    std::size_t keptForTrusted = 0;      // places of max that untrusted ones may not take
  };

  // tick: how often deadlines are checked while any is set. A peer is the text the caller
  // groups connections by (an address, an IPv6 /64).
  Connections(Caps caps, Clock::duration tick);
  // Stops (see stop).
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Takes a place for an untrusted connection from peer; nullopt when a cap of Caps is reached
  // or the server is stopping.
  std::optional<Id> admit(const std::string& peer) EXCLUDES(mu_);
  // The connection's client has proved itself: it no longer counts as untrusted.
  void trust(Id id) EXCLUDES(mu_);
  // A connection's deadline, from open to close.
  class Deadline {
    std::atomic<Clock::rep> at_{kNoDeadline.time_since_epoch().count()};
    friend class Connections;
  };

  // The connection in the place id is open, with deadline set. interrupt must end the
  // connection's blocking reads and writes and make its socket readable. Fails when the server
  // is stopping or the housekeeping thread cannot be started; the place is given back.
  [[nodiscard]] Result<Deadline*> open(Id id, std::function<void()> interrupt, Clock::time_point deadline)
      EXCLUDES(mu_);
  // Sets (or with kNoDeadline clears) the deadline of an open connection.
  void setDeadline(Deadline& d, Clock::time_point deadline) EXCLUDES(mu_);
  // Gives the place back (admitted or open): called before the connection closes its socket, so
  // its interrupt is never called again.
  void close(Id id) EXCLUDES(mu_);

  // Whether stop has begun.
  bool stopping() const EXCLUDES(mu_);
  // Admits nothing more and interrupts every connection; returns at once.
  void interruptAll() EXCLUDES(mu_);
  // interruptAll, then waits until every place is given back (close), and joins the
  // housekeeping thread.
  void stop() EXCLUDES(mu_);

 private:
  struct Entry {
    std::string peer;
    bool trusted = false;
    bool leaving = false;             // interrupted to give its place to a newcomer (evictStranger)
    std::function<void()> interrupt;  // empty until open
    Deadline deadline;
  };

  void release(std::map<Id, Entry>::iterator it) REQUIRES(mu_);
  // Interrupts a stranger's connection for a newcomer from peer that holds untrustedFromPeer
  // strangers' places; false when no peer holds enough more to give one up.
  bool evictStranger(const std::string& peer, std::size_t untrustedFromPeer) REQUIRES(mu_);
  // One fewer untrusted connection from peer.
  void untrustedGone(const std::string& peer) REQUIRES(mu_);
  // Interrupts the connections whose deadline is past now; whether any deadline is still set.
  bool fireDeadlines(Clock::rep now) REQUIRES(mu_);
  void housekeep() EXCLUDES(mu_);

  const Caps caps_;
  const Clock::duration tick_;

  mutable Mutex mu_;  // guards everything below
  std::condition_variable_any changed_;
  std::map<Id, Entry> live_ GUARDED_BY(mu_);
  std::map<std::string, std::size_t> perPeer_ GUARDED_BY(mu_);
  std::map<std::string, std::size_t> untrustedPerPeer_ GUARDED_BY(mu_);
  std::size_t untrusted_ GUARDED_BY(mu_) = 0;
  // Entries with leaving set: untrusted, no longer counted among the strangers' places.
  std::size_t leaving_ GUARDED_BY(mu_) = 0;
  Id nextId_ GUARDED_BY(mu_) = 1;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool quit_ GUARDED_BY(mu_) = false;  // the housekeeping thread is to end
  // It waits without a tick: a new deadline must wake it. Set (then the deadlines looked at
  // again) before it waits so, and looked at after a deadline is set.
  std::atomic<bool> housekeeperIdle_{false};
  std::jthread housekeeper_ GUARDED_BY(mu_);
};

}  // namespace tv::http
