// The open connections of one server: how many it may hold, their threads, and the deadlines
// that end connections whose peer stalls.
//
// The server admits each accepted connection here before it gives it a thread. Past a cap (see
// Caps) admit refuses, and the server answers 503 without starting a thread. A connection is
// untrusted until trust is called for it (its client proved it has business here): untrusted
// connections are held to fewer per peer and never take the places kept for trusted ones, so
// strangers holding every place they may cannot shut out a client that has proved itself. A
// peer with a trusted connection open has its new connections admitted to the kept places too
// (they are untrusted until they prove themselves in turn). When the places are full, a new
// connection from a peer holding few strangers' places closes the oldest stranger's connection
// of the peer holding the most (see evictStranger), so that many addresses together cannot
// shut a new client out either.
//
// launch runs the connection on a thread of its own; the thread ends by itself and is joined by
// the housekeeping thread (or by stop), never detached, so that once stop returns no thread of
// this server runs any more code, its thread-exit clean-up included.
//
// A connection may set a deadline (for its request headers, or for the idle time between
// requests). When it passes, the housekeeping thread calls the connection's interrupt (which
// shuts its socket down), and the connection's blocking read fails. Deadlines are checked every
// tick, so one may fire up to a tick late; ticks run only while a deadline is set.
//
// Threads: every member may be called from any thread. mu_ guards everything below it; an
// interrupt is called with mu_ held, and only between launch and detach, so it never touches a
// socket that the connection has closed (and the system may have handed out again).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  // Runs body on a new thread in the place id, with deadline set. interrupt must end the
  // connection's blocking reads and writes. Fails when the server is stopping or the thread
  // cannot be created; the place is given back and body does not run. body must not throw.
  Status launch(Id id, std::function<void()> interrupt, Clock::time_point deadline, std::function<void()> body)
      EXCLUDES(mu_);
  // Sets (or with kNoDeadline clears) the connection's deadline.
  void setDeadline(Id id, Clock::time_point deadline) EXCLUDES(mu_);
  // The connection is about to close its socket: its interrupt is never called again.
  void detach(Id id) EXCLUDES(mu_);

  // Whether stop has begun.
  bool stopping() const EXCLUDES(mu_);
  // Admits nothing more and interrupts every connection; returns at once.
  void interruptAll() EXCLUDES(mu_);
  // interruptAll, then waits until every connection's thread has ended and is joined.
  void stop() EXCLUDES(mu_);

 private:
  struct Entry {
    std::string peer;
    bool trusted = false;
    bool leaving = false;             // interrupted to give its place to a newcomer (evictStranger)
    std::function<void()> interrupt;  // empty until launch and after detach
    Clock::time_point deadline = kNoDeadline;
    std::jthread thread;
  };

  void finish(Id id) EXCLUDES(mu_);
  void release(std::map<Id, Entry>::iterator it) REQUIRES(mu_);
  // Interrupts a stranger's connection for a newcomer from peer that holds untrustedFromPeer
  // strangers' places; false when no peer holds enough more to give one up.
  bool evictStranger(const std::string& peer, std::size_t untrustedFromPeer) REQUIRES(mu_);
  // One fewer untrusted connection from peer.
  void untrustedGone(const std::string& peer) REQUIRES(mu_);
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
  std::vector<std::jthread> ended_ GUARDED_BY(mu_);  // threads whose body has returned, still to be joined
  Id nextId_ GUARDED_BY(mu_) = 1;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool quit_ GUARDED_BY(mu_) = false;             // the housekeeping thread is to end
  bool housekeeperIdle_ GUARDED_BY(mu_) = false;  // it waits without a tick: a new deadline must wake it
  std::jthread housekeeper_ GUARDED_BY(mu_);
};

}  // namespace tv::http
