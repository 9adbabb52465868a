// What one browse has learnt about the instances of one service type: the instances named by
// PTR records, their SRV records, and the addresses of the hosts those point at; which records
// are still missing (to ask for them); and which instances are resolved (an SRV record and at
// least one address of its host), handed out again whenever their port or addresses change.
//
// Records are taken from the answer and additional sections of responses; queries, responses
// with an error code, other classes than IN and types other than PTR, SRV, A and AAAA are
// ignored. A record with TTL 0 (a goodbye) withdraws what it named. An address record with the
// cache-flush bit replaces the addresses of its kind received more than one second earlier.
// Tables are bounded (kMaxInstances instances, kMaxAddresses addresses of each family per
// host), so a flood of records from the network cannot grow them without end.
//
// A plain object of one browse, used by one thread. Times are passed in; it reads no clock.
// Depends on the standard library alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "share/mdns/message.h"
#include "share/mdns/service_entry.h"

namespace tv::mdns {

class Collector {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxInstances = 256;
  static constexpr std::size_t kMaxAddresses = 16;

  // service: the full name browsed for, such as _tavrune._tcp.local.
  explicit Collector(Name service) : service_(std::move(service)) {}

  void add(const Message& m, Clock::time_point now);

  // Resolved instances that are new, or whose port or addresses differ from the last time they
  // were taken.
  std::vector<ServiceEntry> takeChanged();

  // The questions to send now. For a query round: the service's PTR question and a question
  // for each missing record. Between rounds: only the missing records not asked for within the
  // last second. Missing records are the SRV of an instance without one and the A and AAAA
  // records of a host that has no address.
  std::vector<Question> questions(Clock::time_point now, bool round);

  // The PTR records of the instances already resolved, as known answers for the PTR question,
  // with the time they have left; those with less than half of their TTL left are omitted.
  std::vector<Record> knownAnswers(Clock::time_point now) const;

 private:
  struct Instance {
    Name name;  // the full name: instance label, then the service's labels
    std::uint32_t ptrTtl = 0;
    Clock::time_point ptrAt;
    std::optional<Srv> srv;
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
  };

  void addPtr(const Record& r, const Ptr& p, Clock::time_point now);
  void addSrv(const Record& r, const Srv& s);
  void addAddress(const Record& r, Clock::time_point now);
  void dropUnusedHosts();

  Name service_;
  std::map<std::string, Instance> instances_;  // by nameKey of the instance's full name
  std::map<std::string, Host> hosts_;          // by nameKey; the targets of the SRV records
};

}  // namespace tv::mdns
