// The browser against a real, independent responder (python3-zeroconf) on the loopback
// interface of the private network namespace, and against packets we craft and multicast there.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "share/mdns/message.h"
#include "share/mdns/resolver.h"
#include "share/responder.h"
#include "support/deadline.h"

namespace tv::mdns {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<ServiceEntry>;

// Browses until done(entries) holds; the deadline only keeps a broken browser from hanging.
Entries browseUntil(Browser& b, const std::function<bool(const Entries&)>& done) {
  EntryQueue queue;
  std::stop_source stop;
  Entries got;
  // browse() blocks the calling thread until it ends, so the entries are taken on a second one.
  // That thread uses queue, stop and got by reference, so all three are declared before it and
  // outlive it.
  std::jthread consumer([&] {
    // A stop request does not end this loop. It goes on taking entries until take() gives nothing,
    // which happens once browse() has closed the queue, so got also holds what was handed out
    // after done() first held.
    while (auto e = queue.take()) {
      got.push_back(std::move(*e));
      if (done(got)) stop.request_stop();
    }
  });
  auto st = b.browse("_tavrune._tcp", "local.", std::chrono::steady_clock::now() + 60s, stop.get_token(), queue);
  EXPECT_TRUE(st) << st.error().text();
  // The consumer writes got without a lock, so it must have ended before got is read. The
  // jthread's own destructor would join too late, after the return value is formed.
  consumer.join();
  return got;
}

// Gives the first entry of that name, or null. The pointer leads into es and is good only while
// that vector lives unchanged. The name is compared in the browser's escaped form.
const ServiceEntry* find(const Entries& es, const std::string& instance) {
  for (const auto& e : es) {
    if (e.instance == instance) return &e;
  }
  return nullptr;
}

std::function<bool(const Entries&)> hasAll(std::vector<std::string> names) {
  // The names are copied into the predicate, which is used after this function has returned. An
  // empty list would hold at the first entry.
  return [names](const Entries& es) {
    return std::all_of(names.begin(), names.end(), [&](const auto& n) { return find(es, n) != nullptr; });
  };
}

TEST(Resolver, FindsZeroconfPhonesWithEscapedNamesOnSharedAndOwnPort) {
  TV_PRIVATE_NETWORK();
  test::Responder responder;
  responder.add("Anna's iPhone", 8080, {"127.0.0.1"});
  responder.add("Zoë's iPhone", 8081, {"127.0.0.2"});
  responder.add("back\\slash", 8082, {"127.0.0.3"});
  responder.add("Only Six", 8083, {"::1"});
  // The same names as the browser gives them: a blank gets a backslash before it and a backslash
  // is doubled, while the apostrophe and the ë stay. C++ doubles each backslash once more, so the
  // third is back\\slash in memory.
  const std::vector<std::string> names{"Anna's\\ iPhone", "Zoë's\\ iPhone", "back\\\\slash", "Only\\ Six"};

  // The responder runs through both passes while each pass makes its own resolver, so the same
  // four announcements are looked for in either mode.
  for (bool ownPort : {false, true}) {
    SCOPED_TRACE(ownPort ? "own port, unicast responses" : "shared port 5353");
    auto r = Resolver::make({.ownPort = ownPort});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)->sharesMdnsPort(), !ownPort);
    const Entries got = browseUntil(**r, hasAll(names));

    const auto* anna = find(got, "Anna's\\ iPhone");
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->port, 8080);
    EXPECT_EQ(anna->ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 1}}));
    EXPECT_TRUE(anna->ipv6.empty());
    EXPECT_EQ(find(got, "Zoë's\\ iPhone")->ipv4.front(), (std::array<std::uint8_t, 4>{127, 0, 0, 2}));
    EXPECT_EQ(find(got, "back\\\\slash")->port, 8082);
    const auto* six = find(got, "Only\\ Six");
    EXPECT_TRUE(six->ipv4.empty());
    ASSERT_EQ(six->ipv6.size(), 1u);
    EXPECT_EQ(platform::formatIpv6(six->ipv6.front()), "::1");
  }
}

// Multicasts a crafted response on the loopback interface from the given port (0: any).
void multicastResponse(const std::vector<std::uint8_t>& packet, std::uint16_t fromPort) {
  // The ASSERT macros need a function that returns void, and a failure here leaves only this
  // helper: the test that called it runs on with the failure recorded.
  auto ifs = platform::listInterfaces();
  ASSERT_TRUE(ifs);
  auto lo = std::find_if(ifs->begin(), ifs->end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, ifs->end());
  auto s = platform::UdpSocket::open(platform::IpFamily::kV4);
  ASSERT_TRUE(s);
  // A fixed port is one the resolver under test has open as well, so it is bound with the second
  // argument true. With 0 the system picks a free port, which makes the sender's port a wrong one.
  ASSERT_TRUE(s->bind(fromPort, fromPort != 0));
  ASSERT_TRUE(s->setMulticastInterface(*lo, 255));
  ASSERT_TRUE(s->sendTo({platform::IpAddress::v4({224, 0, 0, 251}), kPort}, packet));
}

// A phone's PTR answer with its SRV and the host's address records as additionals.
std::vector<std::uint8_t> phoneResponse(const std::string& instance, const std::string& host,
                                        const std::vector<RecordData>& addresses) {
  const Name service{"_tavrune", "_tcp", "local"};
  // A name is a list of labels, and the instance is a single label with its blanks unescaped: {"B
  // mixed", "_tavrune", "_tcp", "local"}.
  Name full{instance};
  full.insert(full.end(), service.begin(), service.end());
  const Name target{host, "local"};
  std::vector<Record> answers{{service, rrtype::kPtr, kClassIn, false, 4500, Ptr{full}}};
  // The SRV record links the two halves: its owner is the name the PTR points to, and its target
  // is the owner of the address records below. Without addresses the chain ends at the host.
  std::vector<Record> extra{{full, rrtype::kSrv, kClassIn, true, 120, Srv{0, 0, 9000, target}}};
  for (const auto& a : addresses) {
    extra.push_back({target, std::holds_alternative<A>(a) ? rrtype::kA : rrtype::kAaaa, kClassIn, true, 120, a});
  }
  return encodeResponse(answers, extra);
}

std::vector<std::uint8_t> phoneResponse(const std::string& instance, const std::string& host, bool withAddress) {
  return phoneResponse(instance, host,
                       withAddress ? std::vector<RecordData>{A{{127, 0, 0, 9}}} : std::vector<RecordData>{});
}

// The crafted responses that must not count come first and sort first (the names have one
// length, so the browser's order is their byte order), so that had they been taken they would
// have been handed out before the good one that ends the browse.
TEST(Resolver, IgnoresResponsesFromOtherPortsAndHostsWithoutAddress) {
  TV_PRIVATE_NETWORK();
  // The resolver has to exist before the packets are sent, as multicast reaches only sockets
  // already open. They wait there until the browse reads them.
  auto r = Resolver::make();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE((*r)->sharesMdnsPort());
  // Complete but for its source port, so nothing else can be the reason it is left out. The next
  // one has the right port and lacks only the address.
  multicastResponse(phoneResponse("A wrong port", "wrong", true), 0);
  multicastResponse(phoneResponse("A no address", "ghost", false), kPort);
  multicastResponse(phoneResponse("B right port", "right", true), kPort);

  const Entries got = browseUntil(**r, hasAll({"B\\ right\\ port"}));
  EXPECT_EQ(find(got, "A\\ wrong\\ port"), nullptr);
  EXPECT_EQ(find(got, "A\\ no\\ address"), nullptr);
  EXPECT_EQ(find(got, "B\\ right\\ port")->port, 9000);
}

// A response on lo may name lo's own addresses and nothing else: an address of another network
// (or one this computer does not have in lo's subnet) would make the program talk to a host
// the announcement has no say over.
TEST(Resolver, TakesOnlyAddressesInTheSubnetOfTheInterfaceAnAnswerArrivedOn) {
  TV_PRIVATE_NETWORK();
  auto r = Resolver::make();
  ASSERT_TRUE(r) << r.error().text();
  const A far4{{192, 0, 2, 7}};
  const Aaaa far6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}};
  multicastResponse(phoneResponse("A far only", "far", {far4, far6}), kPort);
  multicastResponse(phoneResponse("B mixed", "mixed", {far4, A{{127, 0, 0, 5}}, far6}), kPort);

  const Entries got = browseUntil(**r, hasAll({"B\\ mixed"}));
  EXPECT_EQ(find(got, "A\\ far\\ only"), nullptr) << "a host with no address on the link is not resolved";
  const auto* mixed = find(got, "B\\ mixed");
  EXPECT_EQ(mixed->ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 5}}));
  EXPECT_TRUE(mixed->ipv6.empty());

  // The same through an independent responder.
  test::Responder responder;
  responder.add("Zero Far", 8090, {"192.0.2.8", "127.0.0.6"});
  const Entries zero = browseUntil(**r, hasAll({"Zero\\ Far"}));
  EXPECT_EQ(find(zero, "Zero\\ Far")->ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 6}}));
}

TEST(DropOffLinkAddresses, KeepsWhatTheArrivalInterfaceSubnetHolds) {
  using platform::IpAddress;
  // Builds an address from its first bytes and its last, with zeros between: v6({0xfe, 0x80}, 1)
  // is fe80::1 and v6({}, 1) is ::1.
  const auto v6 = [](std::initializer_list<std::uint8_t> head, std::uint8_t last) {
    platform::Ipv6Bytes b{};
    std::copy(head.begin(), head.end(), b.begin());
    b[15] = last;
    return b;
  };
  const platform::NetInterface lan{
      "eth0",   2, true, false, true, {IpAddress::v4({192, 168, 1, 20}), IpAddress::v6(v6({0xfe, 0x80}, 1), 2)},
      {23, 64}, 2};
  const platform::Ipv6Bytes loop6 = v6({}, 1);
  const platform::NetInterface lo{"lo",     1, true, true, true, {IpAddress::v4({127, 0, 0, 1}), IpAddress::v6(loop6)},
                                  {8, 128}, 1};
  struct Case {
    const char* row;
    // Null stands for an interface that could not be told; no address is kept then, not even
    // loopback.
    const platform::NetInterface* arrival;
    RecordData address;
    bool kept;
  } cases[] = {
      {"same /23, other half", &lan, A{{192, 168, 0, 9}}, true},
      {"same host part", &lan, A{{192, 168, 1, 20}}, true},
      {"just outside the /23", &lan, A{{192, 168, 2, 9}}, false},
      {"loopback announced on the LAN", &lan, A{{127, 0, 0, 1}}, false},
      {"another network", &lan, A{{10, 0, 0, 1}}, false},
      {"link-local IPv6 on the LAN", &lan, Aaaa{v6({0xfe, 0x80}, 0x42)}, true},
      {"global IPv6 off the LAN's prefixes", &lan, Aaaa{v6({0x20, 0x01, 0x0d, 0xb8}, 1)}, false},
      {"IPv6 loopback on the LAN", &lan, Aaaa{loop6}, false},
      {"loopback on lo", &lo, A{{127, 0, 0, 1}}, true},
      {"other loopback on lo", &lo, A{{127, 1, 2, 3}}, true},
      {"LAN address on lo", &lo, A{{192, 168, 1, 9}}, false},
      {"IPv6 loopback on lo", &lo, Aaaa{loop6}, true},
      {"unknown interface", nullptr, A{{127, 0, 0, 1}}, false},
  };
  for (const auto& c : cases) {
    Message m;
    const Name host{"phone", "local"};
    const std::uint16_t type = std::holds_alternative<A>(c.address) ? rrtype::kA : rrtype::kAaaa;
    // The address goes into both sections, as each must be filtered. With the SRV record that
    // leaves 1 answer and 2 additionals when it is kept, 0 and 1 when it is dropped.
    m.answers.push_back({host, type, kClassIn, false, 120, c.address});
    m.additionals.push_back({host, type, kClassIn, false, 120, c.address});
    m.additionals.push_back({host, rrtype::kSrv, kClassIn, false, 120, Srv{0, 0, 1, host}});
    dropOffLinkAddresses(m, c.arrival);
    EXPECT_EQ(m.answers.size(), c.kept ? 1u : 0u) << c.row;
    EXPECT_EQ(m.additionals.size(), c.kept ? 2u : 1u) << c.row;
    EXPECT_EQ(m.additionals.back().type, rrtype::kSrv) << c.row << ": other records stay";
  }
}

TEST(Resolver, BrowseEndsAtItsDeadlineAndClosesTheQueue) {
  TV_PRIVATE_NETWORK();
  auto r = Resolver::make();
  ASSERT_TRUE(r) << r.error().text();
  EntryQueue queue;
  // Set before the browse, since both browse() and take() could block for good if the browser were
  // broken.
  tv::test::Deadline guard(30s, "the browse to end at its deadline and close the queue");
  // The empty stop token can never ask for a stop, so the deadline alone ends this browse.
  // Reaching it counts as success, not as an error.
  auto st = (*r)->browse("_tavrune._tcp", "local.", std::chrono::steady_clock::now() + 300ms, {}, queue);
  EXPECT_TRUE(st);
  EXPECT_EQ(queue.take(), std::nullopt);  // closed, or this would wait for ever
}

TEST(Resolver, RefusesAnInvalidServiceName) {
  TV_PRIVATE_NETWORK();
  auto r = Resolver::make();
  ASSERT_TRUE(r) << r.error().text();
  EntryQueue queue;
  tv::test::Deadline guard(30s, "the refused browse to close the queue");
  // The two dots enclose an empty label. A browse that merely ran out of time would succeed, so a
  // failure here means the name was refused.
  EXPECT_FALSE((*r)->browse("_tavrune.._tcp", "local.", std::chrono::steady_clock::now() + 10s, {}, queue));
  // A refused browse must close the queue too, or a consumer like the one in browseUntil would
  // never end.
  EXPECT_EQ(queue.take(), std::nullopt);
}

}  // namespace
}  // namespace tv::mdns
