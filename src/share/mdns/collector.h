// What one browse has learnt about the instances of one service type: the instances named by
// PTR records, their SRV records, and the addresses of the hosts those point at; which records
// are still missing (to ask for them); and which instances are resolved (an SRV record and at
// least one address of its host), handed out again whenever their port or addresses change.
//
// Records are taken from the answer and additional sections of responses; queries, responses
// with an error code, other classes than IN and types other than PTR, SRV, A and AAAA are
// ignored. A record with TTL 0 (a goodbye) withdraws what it named. An address record with the
// cache-flush bit replaces the addresses of its kind received more than one second earlier.
//
// Every record counts only for the sender whose response carried it: an instance or a host
// named by two senders is two entries, so no host on the network can change what another one
// announced (two devices that call themselves by one name are both handed out). The tables are
// bounded so that a flood of records cannot grow them without end nor crowd out a real phone:
// kMaxPerSender instances per sender (IPv6 senders counted per /64), kMaxInstances in all
// (both CollectorLimits), kMaxAddresses of each family per host. When the table is full, a new
// instance takes the place of one that has no SRV record yet (a name alone, which costs a flood
// nothing to send). An instance named in keep (the ones resolved in the browse before, the
// longest known first) may also take the place of any instance not named there, or named after
// it: a phone known for a while keeps its place against names that a flood made known later.
// The work for one response is bounded by its own records: no pass over the tables is made per
// response.
//
// A plain object of one browse, used by one thread. Times are passed in; it reads no clock.
// Depends on the standard library alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "share/mdns/message.h"
#include "share/mdns/service_entry.h"

namespace tv::mdns {

inline constexpr std::size_t kMaxInstances = 256;
inline constexpr std::size_t kMaxPerSender = 8;

// The sizes of a Collector's table; tests make them small.
struct CollectorLimits {
  std::size_t instances = kMaxInstances;  // in all
  std::size_t perSender = kMaxPerSender;  // of one sender
};

class Collector {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxInstances = mdns::kMaxInstances;
  static constexpr std::size_t kMaxPerSender = mdns::kMaxPerSender;
  static constexpr std::size_t kMaxAddresses = 16;

  // service: the full name browsed for, such as _tavrune._tcp.local. keep: instance labels in
  // presentation form (as ServiceEntry::instance has them) that keep their place when full,
  // the first before the others.
  explicit Collector(Name service, const std::vector<std::string>& keep = {}, CollectorLimits limits = {});

  // sender: who sent the response, as text without NUL that is equal for one sender and
  // different for two (one text stands for a whole IPv6 /64); "" is a sender like any other.
  void add(const Message& m, Clock::time_point now, const std::string& sender = {});

  // Resolved instances that are new, or whose port or addresses differ from the last time they
  // were taken: those named in keep first, in its order, then the others by sender and name.
  std::vector<ServiceEntry> takeChanged();

  // The questions to send now. For a query round: the service's PTR question and a question
  // for each missing record. Between rounds: only the missing records not asked for within the
  // last second. Missing records are the SRV of an instance without one and the A and AAAA
  // records of a host that has no address. A name is asked for once however many senders
  // named it.
  std::vector<Question> questions(Clock::time_point now, bool round);

  // The PTR records of the instances already resolved, as known answers for the PTR question,
  // with the time they have left; those with less than half of their TTL left are omitted.
  std::vector<Record> knownAnswers(Clock::time_point now) const;

 private:
  struct Instance {
    Name name;  // the full name: instance label, then the service's labels
    std::string sender;
    std::uint64_t rank = kStranger;  // its place in keep_; the greater, the sooner it gives way
    std::uint32_t ptrTtl = 0;
    Clock::time_point ptrAt;
    std::optional<Srv> srv;
    std::string hostKey;  // the key in hosts_ of the SRV's target; "" without SRV
    std::optional<Clock::time_point> srvAsked;
    std::optional<ServiceEntry> handedOut;
  };
  template <class Bytes>
  struct Address {
    Bytes bytes;
    Clock::time_point at;
  };
  struct Host {
    Name name;
    std::vector<Address<std::array<std::uint8_t, 4>>> v4;
    std::vector<Address<std::array<std::uint8_t, 16>>> v6;
    std::optional<Clock::time_point> asked;
    std::set<std::string> users;  // keys of the instances whose SRV points here
  };
  using Instances = std::map<std::string, Instance>;
  static constexpr std::uint64_t kStranger = ~std::uint64_t{0};
  // The order in which instances give way: rank, then a name alone before a whole service.
  using Place = std::tuple<std::uint64_t, bool, std::string>;  // rank, no SRV, key

  void addPtr(const Record& r, const Ptr& p, Clock::time_point now, const std::string& sender);
  void addSrv(const Record& r, const Srv& s, const std::string& sender);
  void addAddress(const Record& r, Clock::time_point now, const std::string& sender);
  // Frees one place for a new instance of that rank; false when none gives way to it.
  bool makeRoom(std::uint64_t rank);
  void erase(Instances::iterator it);
  static Place placeOf(const std::string& key, const Instance& inst) { return {inst.rank, !inst.srv, key}; }
  // Points the instance at the host of its SRV record (none when srv is empty), dropping the
  // host it pointed at before once no instance does.
  void linkHost(const std::string& key, Instance& inst, const std::string& sender);

  Name service_;
  CollectorLimits limits_;
  std::map<std::string, std::uint64_t> keep_;     // rank by instance label
  Instances instances_;                           // by sender, then nameKey of the full name
  std::map<std::string, Host> hosts_;             // by sender, then nameKey; SRV targets only
  std::map<std::string, std::size_t> perSender_;  // instances of each sender
  std::set<Place> places_;                        // every instance; the last gives way first
  std::set<std::string> changed_;                 // keys of instances to look at in takeChanged
};

}  // namespace tv::mdns
