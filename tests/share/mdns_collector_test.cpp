// What a browse makes of the records it receives: resolution across responses and record
// orders, the questions for what is missing, goodbyes, cache flushes, changes, the records that
// do not count, and the bounds of its tables.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/mdns/collector.h"

namespace tv::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = Collector::Clock;

const Name kService{"_tavrune", "_tcp", "local"};

Name instance(const std::string& label) {
  Name n{label};
  n.insert(n.end(), kService.begin(), kService.end());
  return n;
}
Record ptr(const std::string& label, std::uint32_t ttl = 4500) {
  return {kService, rrtype::kPtr, kClassIn, false, ttl, Ptr{instance(label)}};
}
Record srv(const std::string& label, std::uint16_t port, const std::string& host, std::uint32_t ttl = 120) {
  return {instance(label), rrtype::kSrv, kClassIn, true, ttl, Srv{0, 0, port, {host, "local"}}};
}
Record a(const std::string& host, std::uint8_t last, bool flush = true, std::uint32_t ttl = 120) {
  return {{host, "local"}, rrtype::kA, kClassIn, flush, ttl, A{{127, 0, 0, last}}};
}
Record aaaa(const std::string& host) {
  return {{host, "local"},
          rrtype::kAaaa,
          kClassIn,
          true,
          120,
          Aaaa{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
}
Message response(std::vector<Record> answers, std::vector<Record> additionals = {}) {
  Message m;
  m.flags = 0x8400;
  m.answers = std::move(answers);
  m.additionals = std::move(additionals);
  return m;
}

// A phone's whole response: its PTR, its SRV and its host's address.
Message service(const std::string& label, const std::string& host, std::uint8_t last, std::uint16_t port = 8080) {
  return response({ptr(label)}, {srv(label, port, host), a(host, last)});
}
std::vector<std::string> instancesOf(const std::vector<ServiceEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.instance);
  return out;
}
std::string nth(int i) { return "flood " + std::to_string(i); }
std::string sender(int i) { return "10.0.0." + std::to_string(i); }

struct CollectorTest : ::testing::Test {
  Collector c{kService};
  Clock::time_point t0 = Clock::time_point{} + 1000s;
};

TEST_F(CollectorTest, ResolvesOneResponseWhateverTheOrderOfItsRecords) {
  c.add(response({a("phone-1", 7)}, {srv("Anna's iPhone", 8080, "phone-1"), ptr("Anna's iPhone")}), t0);
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].instance, "Anna's\\ iPhone");
  EXPECT_EQ(got[0].port, 8080);
  EXPECT_EQ(got[0].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 7}}));
  EXPECT_TRUE(c.takeChanged().empty()) << "handed out once until it changes";
}

TEST_F(CollectorTest, AsksForWhatIsMissingUntilResolved) {
  auto first = c.questions(t0, true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, rrtype::kPtr);
  EXPECT_EQ(first[0].name, kService);

  c.add(response({ptr("Zoë's iPhone")}), t0);
  auto q = c.questions(t0, false);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].type, rrtype::kSrv);
  EXPECT_EQ(q[0].name, instance("Zoë's iPhone"));
  EXPECT_TRUE(c.questions(t0 + 500ms, false).empty()) << "asked within the last second";
  EXPECT_EQ(c.questions(t0 + 1s, false).size(), 1u);

  c.add(response({srv("Zoë's iPhone", 9000, "phone-2")}), t0 + 1s);
  EXPECT_TRUE(c.takeChanged().empty()) << "an SRV whose host has no address yet";
  q = c.questions(t0 + 1s, false);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, rrtype::kA);
  EXPECT_EQ(q[1].type, rrtype::kAaaa);
  EXPECT_EQ(q[0].name, (Name{"phone-2", "local"}));

  c.add(response({a("phone-2", 2)}), t0 + 2s);
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].instance, "Zoë's\\ iPhone");
  EXPECT_EQ(got[0].port, 9000);
  auto round = c.questions(t0 + 3s, true);
  ASSERT_EQ(round.size(), 1u) << "nothing missing: only the PTR question";
  auto known = c.knownAnswers(t0 + 10s);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(std::get<Ptr>(known[0].data).target, instance("Zoë's iPhone"));
  EXPECT_EQ(known[0].ttl, 4490u);
  EXPECT_TRUE(c.knownAnswers(t0 + 2250s).empty()) << "less than half of its TTL left";
}

TEST_F(CollectorTest, HandsOutAgainWhenPortOrAddressesChange) {
  c.add(response({ptr("p"), srv("p", 8080, "h"), a("h", 1)}), t0);
  ASSERT_EQ(c.takeChanged().size(), 1u);
  c.add(response({ptr("p"), srv("p", 8080, "h"), a("h", 1)}), t0 + 1s);
  EXPECT_TRUE(c.takeChanged().empty());

  c.add(response({srv("p", 8090, "h")}), t0 + 2s);
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].port, 8090);

  // With the cache-flush bit, addresses older than a second are replaced; without it, added.
  c.add(response({a("h", 2, true)}), t0 + 4s);
  got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 2}}));
  c.add(response({a("h", 3, false)}), t0 + 6s);
  got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ipv4.size(), 2u);
}

TEST_F(CollectorTest, IPv6OnlyPhoneIsHandedOutWithoutIPv4) {
  c.add(response({ptr("six"), srv("six", 8080, "h6"), aaaa("h6")}), t0);
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ipv4.empty());
  EXPECT_EQ(got[0].ipv6.size(), 1u);
}

TEST_F(CollectorTest, GoodbyesWithdrawWhatTheyName) {
  c.add(response({ptr("p"), srv("p", 8080, "h"), a("h", 1), a("h", 2, false)}), t0);
  ASSERT_EQ(c.takeChanged().size(), 1u);
  c.add(response({a("h", 1, true, 0)}), t0 + 1s);
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 2}}));

  c.add(response({ptr("p", 0)}), t0 + 2s);
  c.add(response({srv("p", 9999, "h"), a("h", 5)}), t0 + 3s);
  EXPECT_TRUE(c.takeChanged().empty()) << "an instance that said goodbye";
  EXPECT_TRUE(c.knownAnswers(t0 + 3s).empty());
}

TEST_F(CollectorTest, IgnoresRecordsThatDoNotCount) {
  const struct {
    const char* row;
    Message m;
  } cases[] = {
      {"a query carrying the records",
       [] {
         Message m = response({ptr("q"), srv("q", 1, "h"), a("h", 1)});
         m.flags = 0;
         return m;
       }()},
      {"a response with an error code",
       [] {
         Message m = response({ptr("q"), srv("q", 1, "h"), a("h", 1)});
         m.flags |= 3;
         return m;
       }()},
      {"records of class CH",
       [] {
         Message m = response({ptr("q"), srv("q", 1, "h"), a("h", 1)});
         for (auto& r : m.answers) r.klass = 3;
         return m;
       }()},
      {"a PTR of another service",
       [] {
         Record p = ptr("q");
         p.name = {"_other", "_tcp", "local"};
         std::get<Ptr>(p.data).target = {"q", "_other", "_tcp", "local"};
         return response(
             {p,
              {{"q", "_other", "_tcp", "local"}, rrtype::kSrv, kClassIn, true, 120, Srv{0, 0, 1, {"h", "local"}}},
              a("h", 1)});
       }()},
      {"a PTR target with two labels before the service",
       [] {
         Record p = ptr("q");
         std::get<Ptr>(p.data).target.insert(std::get<Ptr>(p.data).target.begin(), "extra");
         return response({p, srv("q", 1, "h"), a("h", 1)});
       }()},
      {"SRV and A for an instance no PTR named", response({srv("q", 1, "h"), a("h", 1)})},
  };
  for (const auto& tc : cases) {
    Collector fresh{kService};
    fresh.add(tc.m, t0);
    EXPECT_TRUE(fresh.takeChanged().empty()) << tc.row;
  }
}

TEST_F(CollectorTest, TablesStayBounded) {
  // 300 names from enough senders to pass the cap of each.
  for (int i = 0; i < 300; ++i) {
    c.add(response({ptr("phone " + std::to_string(i))}), t0, "10.0.0." + std::to_string(i / 8));
  }
  // Each instance without SRV is asked for: one question each, bounded by the table.
  EXPECT_EQ(c.questions(t0, false).size(), Collector::kMaxInstances);

  Collector d{kService};
  std::vector<Record> many{ptr("p"), srv("p", 1, "h")};
  for (int i = 0; i < 40; ++i) many.push_back(a("h", static_cast<std::uint8_t>(i), false));
  d.add(response(many), t0);
  auto got = d.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ipv4.size(), Collector::kMaxAddresses);
}

// One host on the network answering with many names gets a handful of places, and the phone
// that answers after it gets its own; a goodbye gives the sender's place back.
TEST_F(CollectorTest, OneSenderFillsAHandfulOfPlaces) {
  for (int i = 0; i < 20; ++i) c.add(service(nth(i), "h" + std::to_string(i), 2), t0, "127.0.0.2");
  c.add(service("Anna's iPhone", "anna", 1), t0, "127.0.0.1");
  auto got = instancesOf(c.takeChanged());
  EXPECT_EQ(got.size(), Collector::kMaxPerSender + 1);
  EXPECT_NE(std::find(got.begin(), got.end(), "Anna's\\ iPhone"), got.end());

  c.add(response({ptr(nth(0), 0)}), t0 + 1s, "127.0.0.2");
  c.add(service(nth(20), "h20", 2), t0 + 1s, "127.0.0.2");
  c.add(service(nth(21), "h21", 2), t0 + 1s, "127.0.0.2");
  EXPECT_EQ(instancesOf(c.takeChanged()), std::vector<std::string>{"flood\\ 20"});
}

// A table full of names alone takes a phone in place of one of them, and names alone that
// come after do not push the phone out. A table full of whole services takes no stranger, but
// a phone named to keep.
TEST_F(CollectorTest, WhenFullNamesAloneGiveWayAndPhonesToKeepTakeAPlace) {
  const std::size_t senders = Collector::kMaxInstances / Collector::kMaxPerSender;
  for (std::size_t i = 0; i < senders * Collector::kMaxPerSender; ++i) {
    c.add(response({ptr(nth(static_cast<int>(i)))}), t0, sender(static_cast<int>(i / Collector::kMaxPerSender)));
  }
  c.add(service("Anna's iPhone", "anna", 1), t0, "127.0.0.1");
  EXPECT_EQ(instancesOf(c.takeChanged()), std::vector<std::string>{"Anna's\\ iPhone"});
  for (int i = 0; i < 100; ++i) c.add(response({ptr("late " + std::to_string(i))}), t0, sender(100 + i / 8));
  c.add(response({srv("Anna's iPhone", 9090, "anna")}), t0 + 1s, "127.0.0.1");
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u) << "Anna is still in the table";
  EXPECT_EQ(got[0].port, 9090);
  EXPECT_EQ(c.questions(t0 + 5s, false).size(), Collector::kMaxInstances - 1) << "the others are names alone";

  Collector full{kService, std::vector<std::string>{"Kept\\ Phone"}};
  for (std::size_t i = 0; i < senders * Collector::kMaxPerSender; ++i) {
    const int n = static_cast<int>(i);
    full.add(service(nth(n), "h" + std::to_string(n), 2), t0, sender(n / static_cast<int>(Collector::kMaxPerSender)));
  }
  EXPECT_EQ(full.takeChanged().size(), Collector::kMaxInstances);
  full.add(service("Stranger", "s", 1), t0, "127.0.0.1");
  full.add(service("Kept Phone", "k", 1), t0, "127.0.0.1");
  EXPECT_EQ(instancesOf(full.takeChanged()), std::vector<std::string>{"Kept\\ Phone"});
}

// When the table is full of names to keep, one known for longer takes the place of the one
// known for the shortest time, and one known for less time than all of them gets none.
TEST_F(CollectorTest, OfNamesToKeepTheOnesKnownLongestKeepTheirPlace) {
  std::vector<std::string> keep{"Anna's\\ iPhone"};
  for (std::size_t i = 0; i < Collector::kMaxInstances; ++i) keep.push_back("flood\\ " + std::to_string(i));
  keep.push_back("Late");
  Collector full{kService, keep};
  for (std::size_t i = 0; i < Collector::kMaxInstances; ++i) {
    const int n = static_cast<int>(i);
    full.add(service(nth(n), "h" + std::to_string(n), 2), t0, sender(n / static_cast<int>(Collector::kMaxPerSender)));
  }
  EXPECT_EQ(full.takeChanged().size(), Collector::kMaxInstances);
  full.add(service("Late", "l", 1), t0, "127.0.0.2");
  full.add(service("Anna's iPhone", "anna", 1), t0, "127.0.0.1");
  EXPECT_EQ(instancesOf(full.takeChanged()), std::vector<std::string>{"Anna's\\ iPhone"});
  // The one given up was the last named: it is no longer there to change.
  full.add(response({srv(nth(255), 1, "h255")}), t0, sender(255 / static_cast<int>(Collector::kMaxPerSender)));
  full.add(response({srv(nth(254), 1, "h254")}), t0, sender(254 / static_cast<int>(Collector::kMaxPerSender)));
  EXPECT_EQ(instancesOf(full.takeChanged()), std::vector<std::string>{"flood\\ 254"});
}

// A device that calls itself by a phone's name, its host too, is an instance of its own: both
// are handed out, and what one sends changes nothing of the other's.
TEST_F(CollectorTest, ANameFromTwoSendersIsTwoInstancesNeitherChangingTheOther) {
  c.add(service("Anna's iPhone", "iphone", 5, 8080), t0, "127.0.0.5");
  c.add(service("Anna's iPhone", "iphone", 6, 9999), t0, "127.0.0.6");
  auto got = c.takeChanged();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].instance, got[1].instance);
  EXPECT_EQ(got[0].port, 8080);
  EXPECT_EQ(got[0].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 5}}));
  EXPECT_EQ(got[1].port, 9999);
  EXPECT_EQ(got[1].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 6}}));
  EXPECT_EQ(c.knownAnswers(t0).size(), 1u) << "one known answer for the name";

  // The second one flushes the host's addresses and moves the SRV: only its own entry changes.
  c.add(response({a("iphone", 66, true)}), t0 + 2s, "127.0.0.6");
  c.add(response({srv("Anna's iPhone", 1, "iphone")}), t0 + 2s, "127.0.0.6");
  got = c.takeChanged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].port, 1);
  EXPECT_EQ(got[0].ipv4, (std::vector<std::array<std::uint8_t, 4>>{{127, 0, 0, 66}}));
}

}  // namespace
}  // namespace tv::mdns
