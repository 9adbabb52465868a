// The phones that offer Receive on the local network: a table of the phones seen recently,
// kept fresh by browsing for the "_tavrune._tcp" service in "local." without end.
//
// browse runs the loop on the caller's thread: back-to-back browse windows of 6 seconds, each
// with a new resolver (so the network is asked afresh) and its own entry consumer thread, which
// records each entry that has an IPv4 address under its instance name (blanks unescaped) with
// the time of the sighting. A resolver that cannot be made costs a 5-second pause, without end
// (logged when the failure is new, as is a failed browse); so does a window that cannot start
// its consumer or that ends in an exception, which is logged. No exception leaves browse or a consumer. list gives the phones seen within the last 20 seconds, sorted by name
// byte by byte, and drops older ones from the table; find looks a name up in that list.
//
// Threads: one browse at a time (for the life of the process at start-up); list and find from
// any thread, concurrently with browse. mu_ guards seen_ and generation_; it is held for one
// table update by a consumer and for the whole pass of list or generation; no other lock is
// taken while it is held. browse
// returns only after its consumer threads have ended, so the object may be destroyed then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "share/local_ip.h"  // localIpFor and bestLocalIp, which the users of Phones need too
#include "share/mdns/resolver.h"

namespace tv {

// One phone offering Receive. Its name is also its identity; only the name is ever shown.
struct Phone {
  std::string name;  // the service instance name, blanks unescaped
  std::string host;  // the phone's first IPv4 address, dotted decimal
  int port = 0;      // the port of the phone's service

  friend bool operator==(const Phone&, const Phone&) = default;
};

class Phones {
 public:
  using Clock = std::chrono::steady_clock;
  using ResolverFactory = std::function<Result<std::unique_ptr<mdns::Browser>>()>;

  // The seams, for tests: the clock that dates sightings and ages them, the maker of
  // resolvers, and the lengths of a browse window and of the pause after a failed resolver.
  struct Options {
    std::function<Clock::time_point()> now;  // empty: Clock::now
    ResolverFactory makeResolver;            // empty: mdns::Resolver::make
    Clock::duration window = std::chrono::seconds(6);
    Clock::duration retryPause = std::chrono::seconds(5);
  };

  Phones() : Phones(Options{}) {}
  explicit Phones(Options options);
  Phones(const Phones&) = delete;
  Phones& operator=(const Phones&) = delete;

  // Runs browse windows until stop is requested, which it looks at before each window; a
  // request also ends the current window or pause at once. Start-up passes a token that never
  // fires.
  void browse(std::stop_token stop);

  // The phones seen in the last 20 seconds (a sighting exactly 20 seconds old still counts),
  // sorted by name byte by byte; older ones are removed from the table.
  std::vector<Phone> list() EXCLUDES(mu_);

  // The phone of list whose name equals name byte for byte, or nullopt.
  std::optional<Phone> find(std::string_view name) EXCLUDES(mu_);

  // A counter that grows whenever the names list gives change: a phone seen under a new name,
  // or one that ages out. It drops the phones too old for list first, so a phone that has left
  // counts as a change at the first call after its 20 seconds, with no browse needed. A second
  // sighting of a listed name is no change, whatever its address.
  std::uint64_t generation() EXCLUDES(mu_);

 private:
  struct PhoneSeen {
    Phone phone;
    Clock::time_point at;
  };

  // One browse window with its consumer; false (having waited nothing) when it could not start.
  bool window(std::stop_token stop);
  void consume(mdns::EntryQueue& queue) EXCLUDES(mu_);
  // Drops the sightings older than 20 seconds at now.
  void ageLocked(Clock::time_point now) REQUIRES(mu_);
  // Logs a failure to make a resolver or to browse, unless it is the one logged last: a fault
  // that lasts (no network, a port taken) is logged once, not every window.
  void reportFault(const Error& e);

  Options options_;
  // The fault logged last, "" after a window that browsed well; used by the browse thread only.
  std::string lastFault_;
  Mutex mu_;  // guards seen_ and generation_
  std::map<std::string, PhoneSeen> seen_ GUARDED_BY(mu_);  // by name; std::string orders bytes as unsigned
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
};

// The instance name as Phones lists it: every backslash followed by a blank is dropped
// ("Anna's\ iPhone" gives "Anna's iPhone"); every other escape of the presentation form stays
// as it is ("Mr\.\ T" gives "Mr\. T", "a\\b" stays "a\\b").
std::string unescapeBlanks(std::string_view presentation);

}  // namespace tv
