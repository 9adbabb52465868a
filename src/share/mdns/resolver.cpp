#include "share/mdns/resolver.h"

#include <algorithm>
#include <array>
#include <string>

namespace tv::mdns {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::IpAddress;
using platform::IpFamily;

const IpAddress kGroupV4 = IpAddress::v4({224, 0, 0, 251});
const IpAddress kGroupV6 = IpAddress::v6({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb});

// Multicast DNS allows 9000 bytes; a query stays within one ordinary Ethernet frame.
constexpr std::size_t kMaxPacket = 9000;
constexpr std::size_t kMaxQuery = 1400;
// How long a wait for packets may last before stop is looked at again.
constexpr auto kStopCheck = 100ms;
// Packets read from one socket before the deadline and the queue are looked at again.
constexpr int kDrainBatch = 64;
// Room for datagrams waiting to be read: a burst of answers from a busy or hostile network must
// not push a phone's answer out of a queue of the system's default size.
constexpr int kReceiveBuffer = 1 << 20;
// How often the questions for missing records are looked for between rounds: their answers
// come within a second anyway, and looking costs a pass over the tables, which a flood of
// packets must not make once per packet.
constexpr auto kFollowUpEvery = 250ms;

bool hasFamily(const platform::NetInterface& ifc, IpFamily family) {
  return std::any_of(ifc.addresses.begin(), ifc.addresses.end(),
                     [&](const IpAddress& a) { return a.family == family; });
}

// Closes the queue on every way out of a browse.
struct CloseOnExit {
  EntryQueue& q;
  ~CloseOnExit() { q.close(); }
};

// The sender a response counts under (see Collector::add): the IPv4 address, or the /64 of an
// IPv6 one.
std::string senderOf(const IpAddress& from) {
  if (from.family == IpFamily::kV4) return platform::formatIpv4(from.v4Bytes());
  platform::Ipv6Bytes prefix{};
  std::copy_n(from.bytes.begin(), 8, prefix.begin());
  return platform::formatIpv6(prefix) + "/64";
}

}  // namespace

void dropOffLinkAddresses(Message& m, const platform::NetInterface* arrival) {
  auto offLink = [arrival](const Record& r) {
    if (const auto* a = std::get_if<A>(&r.data))
      return !arrival || !platform::onLink(*arrival, IpAddress::v4(a->address));
    if (const auto* a = std::get_if<Aaaa>(&r.data)) {
      return !arrival || !platform::onLink(*arrival, IpAddress::v6(a->address));
    }
    return false;
  };
  for (auto* section : {&m.answers, &m.authorities, &m.additionals}) std::erase_if(*section, offLink);
}

Result<std::unique_ptr<Resolver>> Resolver::make(ResolverOptions options) {
  auto list = platform::listInterfaces();
  if (!list) return fail(Error::wrap("couldn't list the network interfaces: %w", list.error()));
  std::vector<platform::NetInterface> candidates;
  for (auto& ifc : *list) {
    if (ifc.up && ifc.multicast) candidates.push_back(std::move(ifc));
  }
  std::unique_ptr<Resolver> r(new Resolver());
  r->limits_ = options.limits;
  for (IpFamily family : {IpFamily::kV4, IpFamily::kV6}) {
    if (auto link = makeLink(family, candidates, options)) r->links_.push_back(std::move(*link));
  }
  if (r->links_.empty()) return fail("no network interface can take part in multicast DNS");
  return r;
}

std::optional<Resolver::Link> Resolver::makeLink(IpFamily family, const std::vector<platform::NetInterface>& candidates,
                                                 const ResolverOptions& options) {
  std::vector<platform::NetInterface> usable;
  for (const auto& ifc : candidates) {
    if (hasFamily(ifc, family)) usable.push_back(ifc);
  }
  if (usable.empty()) return std::nullopt;

  auto socket = platform::UdpSocket::open(family);
  if (!socket) return std::nullopt;
  Link link{std::move(*socket), false, {}};
  if (!options.ownPort && link.socket.bind(kPort, true)) {
    link.onMdnsPort = true;
  } else {
    // A socket that failed to bind cannot bind again: start over with a fresh one.
    auto own = platform::UdpSocket::open(family);
    if (!own || !own->bind(0, false)) return std::nullopt;
    link.socket = std::move(*own);
  }
  (void)link.socket.setReceiveBuffer(kReceiveBuffer);  // the default size still works
  const IpAddress& group = family == IpFamily::kV4 ? kGroupV4 : kGroupV6;
  for (auto& ifc : usable) {
    // Responses to a port of our own come by unicast: joining would only bring other traffic.
    if (!link.onMdnsPort || link.socket.joinGroup(group, ifc)) link.interfaces.push_back(std::move(ifc));
  }
  if (link.interfaces.empty()) return std::nullopt;
  return link;
}

bool Resolver::sharesMdnsPort() const {
  return std::all_of(links_.begin(), links_.end(), [](const Link& l) { return l.onMdnsPort; });
}

void Resolver::send(std::vector<Question> questions, const std::vector<Record>& known) {
  if (questions.empty()) return;
  for (auto& link : links_) {
    for (auto& q : questions) q.unicastResponse = !link.onMdnsPort;
    std::size_t answers = known.size();
    auto packet = encodeQuery(questions, known);
    while (packet.size() > kMaxQuery && answers > 0) {
      packet = encodeQuery(questions, std::span(known).first(--answers));
    }
    const bool v4 = link.socket.family() == IpFamily::kV4;
    for (const auto& ifc : link.interfaces) {
      // A failure on one interface (gone down since) must not keep the others from asking.
      if (!link.socket.setMulticastInterface(ifc, 255)) continue;
      IpAddress to = v4 ? kGroupV4 : kGroupV6;
      if (!v4) to.scope = ifc.index;
      // Nor a refused send: the other interfaces still ask.
      (void)link.socket.sendTo({to, kPort}, packet);
    }
  }
}

Status Resolver::browse(std::string_view service, std::string_view domain, Clock::time_point deadline,
                        std::stop_token stop, EntryQueue& out) {
  CloseOnExit closer{out};
  std::string full(service);
  full.append(".").append(domain);
  auto name = nameFromText(full);
  if (!name || name->empty()) return fail("invalid service type or domain: " + full);

  Collector collector(std::move(*name), keep_, limits_);
  keep_.clear();
  std::vector<platform::UdpSocket*> sockets;
  for (auto& link : links_) sockets.push_back(&link.socket);
  // The interface of links_[i] that a datagram arrived on, or null.
  auto arrival = [this](std::size_t i, const platform::Datagram& d) -> const platform::NetInterface* {
    const bool v4 = links_[i].socket.family() == IpFamily::kV4;
    for (const auto& ifc : links_[i].interfaces) {
      if (d.interfaceIndex != 0 && (v4 ? ifc.ipv4Index : ifc.index) == d.interfaceIndex) return &ifc;
    }
    return nullptr;
  };
  std::vector<std::uint8_t> buffer(kMaxPacket);
  auto nextRound = Clock::now();
  auto interval = Clock::duration(1s);
  auto nextFollowUp = nextRound;

  while (!stop.stop_requested()) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= nextRound) {
      send(collector.questions(now, true), collector.knownAnswers(now));
      nextRound = now + interval;
      interval *= 2;
    }
    const auto until = std::min(nextRound, deadline);
    const auto wait = std::min<Clock::duration>(until - now, kStopCheck);
    auto ready = platform::waitReadable(sockets, std::chrono::ceil<std::chrono::milliseconds>(wait));
    if (!ready) return fail(ready.error());

    now = Clock::now();
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (!(*ready)[i]) continue;
      for (int n = 0; n < kDrainBatch; ++n) {
        auto got = sockets[i]->receive(buffer);
        if (!got || !*got) break;
        const platform::Datagram& d = **got;
        if (d.from.port != kPort || d.truncated) continue;
        auto parsed = parseMessage(std::span(buffer).first(d.size));
        if (!parsed.message) continue;
        dropOffLinkAddresses(*parsed.message, arrival(i, d));
        collector.add(*parsed.message, now, senderOf(d.from.address));
      }
    }
    if (now >= nextFollowUp) {
      send(collector.questions(now, false), {});
      nextFollowUp = now + kFollowUpEvery;
    }
    for (auto& entry : collector.takeChanged()) {
      if (!out.put(std::move(entry), stop, deadline)) return {};
    }
  }
  return {};
}

}  // namespace tv::mdns
