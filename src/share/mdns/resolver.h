// The multicast DNS service browser: a resolver with one socket per address family, joined to
// 224.0.0.251 and ff02::fb on every interface that is up and can multicast, and a browse that
// asks for a service type and hands each instance it resolves to the caller's queue.
//
// Sharing the port: a resolver binds port 5353 with address reuse, beside a responder of the
// system that holds it the same way, and then sees every multicast response. When the port
// cannot be shared it binds a port of its own and asks for unicast responses (the "QU" bit),
// which responders send to the port a query came from.
//
// A browse sends the PTR question at once, then after 1, 3, 7, ... seconds until its end, with
// the instances already resolved as known answers; asks for the SRV record of an instance found
// without one and for the addresses of a host named by an SRV record; reads only responses sent
// from port 5353 (others are ignored, as multicast DNS requires); and hands out an instance
// once it has its SRV record and at least one address, and again when its port or addresses
// change. Only this host's sockets of the interfaces found when the resolver was made are
// used, and an address is taken only from a response that arrived on an interface whose subnet
// holds it (dropOffLinkAddresses). Each response counts for the address it came from; how much
// one sender may fill, and who gives up a place when the tables are full, is the Collector's
// (collector.h).
//
// Threads: a resolver is used by one browse at a time; resolvers are independent of each other.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/net.h"
#include "share/mdns/collector.h"
#include "share/mdns/entry_queue.h"
#include "share/mdns/message.h"

namespace tv::mdns {

inline constexpr std::uint16_t kPort = 5353;

// What the phone discovery needs of a resolver: the seam that lets it run without sockets.
class Browser {
 public:
  virtual ~Browser() = default;
  // Browses for service (such as "_tavrune._tcp") in domain (such as "local.") until deadline
  // or until stop is requested, handing each resolved instance to out. Always closes out
  // before it returns, whether it ends in time or fails.
  virtual Status browse(std::string_view service, std::string_view domain,
                        std::chrono::steady_clock::time_point deadline, std::stop_token stop, EntryQueue& out) = 0;
  // Names the instances (labels in presentation form, as ServiceEntry has them) that keep
  // their place in the next browse however many others are announced: the phones found in the
  // browse before, those known for longest first. Does nothing unless the browser bounds what
  // it keeps.
  virtual void keepRoomFor(std::vector<std::string> instances) { (void)instances; }
};

// Drops from m the address records (A, AAAA) whose address does not lie in a subnet of the
// interface the message arrived on, and all of them when that interface is unknown (null): a
// host on the network must not make the program take a phone to be somewhere it cannot be,
// such as at a loopback address of this computer. Answers that arrive on the loopback
// interface keep its own addresses.
void dropOffLinkAddresses(Message& m, const platform::NetInterface* arrival);

struct ResolverOptions {
  // Use a port of our own with unicast responses even when 5353 could be shared.
  bool ownPort = false;
  // The sizes of each browse's table (tests make them small).
  CollectorLimits limits = {};
};

class Resolver final : public Browser {
 public:
  // Fails when the interfaces cannot be listed or no socket could be set up on any of them.
  static Result<std::unique_ptr<Resolver>> make(ResolverOptions options = {});

  Status browse(std::string_view service, std::string_view domain, std::chrono::steady_clock::time_point deadline,
                std::stop_token stop, EntryQueue& out) override;
  void keepRoomFor(std::vector<std::string> instances) override { keep_ = std::move(instances); }

  // True when every socket shares port 5353; false when one had to use a port of its own.
  bool sharesMdnsPort() const;

 private:
  struct Link {
    platform::UdpSocket socket;
    bool onMdnsPort = false;
    std::vector<platform::NetInterface> interfaces;  // those joined (or usable for sending)
  };

  Resolver() = default;
  static std::optional<Link> makeLink(platform::IpFamily family, const std::vector<platform::NetInterface>& candidates,
                                      const ResolverOptions& options);
  void send(std::vector<Question> questions, const std::vector<Record>& known);

  std::vector<Link> links_;
  CollectorLimits limits_;
  std::vector<std::string> keep_;  // for the next browse
};

}  // namespace tv::mdns
