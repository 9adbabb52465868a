// The phones that offer Receive on the local network: a table of the phones seen recently,
// kept fresh by browsing for the "_tavrune._tcp" service in "local." without end.
//
// browse runs the loop on the caller's thread: back-to-back browse windows of 6 seconds, each
// with a new resolver (so the network is asked afresh) and its own entry consumer thread, which
// records each entry that has an IPv4 address under its instance name (blanks unescaped) and
// that address, with the time of the sighting. A resolver that cannot be made costs a 5-second
// pause, without end (logged when the failure is new, as is a failed browse); so does a window
// that cannot start its consumer or that ends in an exception, which is logged. No exception
// leaves browse or a consumer. list gives the phones seen within the last 20 seconds, sorted by
// name and address byte by byte; named looks a name up in that list.
//
// A name is not proof of a device: any host on the network may announce the user's phone name.
// So a phone is a name at an address, and two addresses that announce one name in the same
// window or in two windows one after the other are both listed, for the user to pick by
// address. A sighting of the name drops its other addresses that were seen in neither its
// window nor the one before: the phone has moved, and is listed twice for a window at most.
//
// The table is kept small where entries are added, whether or not anyone lists it: sightings
// older than 20 seconds are dropped there too (at most once a second), and when maxPhones are
// held the one seen longest ago gives way. Each browse keeps room for the phones seen in the
// window before (mdns::Browser::keepRoomFor), those listed for longest first, so that names a
// flood brings cannot push out a phone that was there before them.
//
// Threads: one browse at a time (for the life of the process at start-up); list, named and
// generation from any thread, concurrently with browse. mu_ guards seen_, windows_, agedAt_
// and generation_; it is held for one table update by a consumer, for the whole pass of list
// or generation, and while a window picks the phones to keep; no other lock is taken while it
// is held. browse returns only after its consumer threads have ended, so the object may be
// destroyed then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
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

// One phone offering Receive: a name at an address. The name is what the user knows it by; the
// address tells two devices of one name apart.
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

  static constexpr std::size_t kMaxPhones = 256;

  // The seams, for tests: the clock that dates sightings and ages them, the maker of
  // resolvers, the lengths of a browse window and of the pause after a failed resolver, and
  // the size of the table.
  struct Options {
    std::function<Clock::time_point()> now;  // empty: Clock::now
    ResolverFactory makeResolver;            // empty: mdns::Resolver::make
    Clock::duration window = std::chrono::seconds(6);
    Clock::duration retryPause = std::chrono::seconds(5);
    std::size_t maxPhones = kMaxPhones;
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
  // sorted by name, then address, byte by byte; older ones are removed from the table.
  std::vector<Phone> list() EXCLUDES(mu_);

  // The phones of list whose name equals name byte for byte, and whose host equals host when
  // host is not empty: none, one, or several devices that call themselves by that name.
  std::vector<Phone> named(std::string_view name, std::string_view host = {}) EXCLUDES(mu_);

  // A counter that grows whenever the names and addresses list gives change: a phone seen
  // under a new name or at a new address, or one that ages out or gives way. It drops the
  // phones too old for list first, so a phone that has left counts as a change at the first
  // call after its 20 seconds, with no browse needed. A sighting of a listed phone at its
  // address is no change, whatever its port.
  std::uint64_t generation() EXCLUDES(mu_);

 private:
  struct PhoneSeen {
    Phone phone;
    Clock::time_point at;
    Clock::time_point since;   // the first sighting of this name at this address
    std::uint64_t window = 0;  // the number of the browse window of the sighting
    std::string instance;      // the name as the browser gave it (presentation form)
  };
  using Key = std::pair<std::string, std::string>;  // name, host

  // One browse window with its consumer; false (having waited nothing) when it could not start.
  bool window(std::stop_token stop);
  void consume(mdns::EntryQueue& queue, std::uint64_t window) EXCLUDES(mu_);
  // Files one sighting by the rules above: other addresses of its name left, the table aged
  // and held to maxPhones.
  void recordLocked(PhoneSeen seen) REQUIRES(mu_);
  // Drops the sightings older than 20 seconds at now.
  void ageLocked(Clock::time_point now) REQUIRES(mu_);
  // Logs a failure to make a resolver or to browse, unless it is the one logged last: a fault
  // that lasts (no network, a port taken) is logged once, not every window.
  void reportFault(const Error& e);

  Options options_;
  // The fault logged last, "" after a window that browsed well; used by the browse thread only.
  std::string lastFault_;
  Mutex mu_;                                                 // guards seen_, windows_, agedAt_ and generation_
  std::map<Key, PhoneSeen> seen_ GUARDED_BY(mu_);            // std::string orders bytes as unsigned
  std::uint64_t windows_ GUARDED_BY(mu_) = 0;                // browse windows begun
  std::optional<Clock::time_point> agedAt_ GUARDED_BY(mu_);  // the last ageing by a sighting
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
};

// The instance name as Phones lists it: every backslash followed by a blank is dropped
// ("Anna's\ iPhone" gives "Anna's iPhone"); every other escape of the presentation form stays
// as it is ("Mr\.\ T" gives "Mr\. T", "a\\b" stays "a\\b").
std::string unescapeBlanks(std::string_view presentation);

}  // namespace tv
