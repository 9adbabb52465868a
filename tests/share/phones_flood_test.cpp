// Phones with the real browser while a hostile sender (mdns_flood.py) floods the loopback
// interface of the private namespace beside a real phone announced by python3-zeroconf: the
// phone stays listed, and the table within its bounds. Windows are short; every check waits
// for browse windows to pass by counting the resolvers made, never by sleeping, and shifts the
// clock past the 20 seconds a sighting lasts first, so that a window lists the phone only when
// it saw the phone itself.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "share/flooder.h"
#include "share/mdns/collector.h"
#include "share/phones.h"
#include "share/phones_seams.h"
#include "share/responder.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

const Phone kAnna{"Anna's iPhone", "127.0.0.1", 8080};

struct PhonesFlood : ::testing::Test {
  testing::ShiftedClock clock;
  testing::CountingMaker maker{[]() -> Result<std::unique_ptr<mdns::Browser>> {
    auto r = mdns::Resolver::make();
    if (!r) return fail(r.error());
    return std::unique_ptr<mdns::Browser>(std::move(*r));
  }};

  // Waits until a whole window has run after this call.
  void awaitFreshWindow() { maker.waitForCalls(maker.calls() + 2); }
  bool listsAnna(Phones& phones) {
    const auto all = phones.list();
    return std::find(all.begin(), all.end(), kAnna) != all.end();
  }
  // The number of three fresh windows in a row that saw the phone.
  int windowsSeeingAnna(Phones& phones) {
    int seen = 0;
    for (int i = 0; i < 3; ++i) {
      clock.shift(21s);
      awaitFreshWindow();
      seen += listsAnna(phones);
    }
    return seen;
  }

  // The phone among the names of the flood: joining it, or there before it began. Gives the
  // number of flood names listed at the end, which shows that the flood came through.
  std::size_t phoneStaysListed(std::vector<std::string> flood, bool phoneFirst) {
    Phones phones({clock.fn(), maker.fn(), 1500ms, 1s});
    testing::Responder responder;
    std::optional<testing::Flooder> flooder;
    auto startFlood = [&] {
      flooder.emplace(flood);
      EXPECT_TRUE(flooder->ready());
    };
    if (!phoneFirst) startFlood();
    responder.add(kAnna.name, kAnna.port, {kAnna.host});
    std::jthread loop([&](std::stop_token st) { phones.browse(st); });
    awaitFreshWindow();
    if (phoneFirst) {
      EXPECT_TRUE(listsAnna(phones)) << "listed before the flood";
      startFlood();
    }
    EXPECT_EQ(windowsSeeingAnna(phones), 3);
    return phones.list().size() - listsAnna(phones);
  }
};

// Names answered within a millisecond of each query, long before a real phone answers.
TEST_F(PhonesFlood, PhoneIsListedAmongManyNamesFromOneAddress) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "256"};
  args.push_back("127.0.0.2");
  EXPECT_EQ(phoneStaysListed(args, false), mdns::Collector::kMaxPerSender);
}

TEST_F(PhonesFlood, PhoneIsListedAmongBareNamesFromManyAddresses) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "8", "--bare"};
  for (auto& a : testing::loopbackSources(10, 40)) args.push_back(a);
  EXPECT_EQ(phoneStaysListed(args, false), 0u) << "names alone are never listed";
}

// Forty addresses with eight whole services each fill the browser's table: a phone found in
// the window before keeps its place.
TEST_F(PhonesFlood, PhoneListedBeforeKeepsItsPlaceWhenManyAddressesFillTheTable) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "8"};
  for (auto& a : testing::loopbackSources(10, 40)) args.push_back(a);
  EXPECT_GE(phoneStaysListed(args, true), mdns::Collector::kMaxInstances - 1);
}

// New names announced unasked, window after window, with nobody listing the table: it stays
// within its size, and the phone, seen in every window, stays in it.
TEST_F(PhonesFlood, NewNamesWithoutPollingStayWithinTheTable) {
  TV_PRIVATE_NETWORK();
  constexpr std::size_t kMax = 16;
  Phones phones({clock.fn(), maker.fn(), 1500ms, 1s, kMax});
  testing::Responder responder;
  responder.add(kAnna.name, kAnna.port, {kAnna.host});
  testing::Flooder flooder({"--new", "40", "127.0.0.2"});
  ASSERT_TRUE(flooder.ready());
  std::jthread loop([&](std::stop_token st) { phones.browse(st); });
  for (int i = 0; i < 4; ++i) awaitFreshWindow();  // some 240 names announced meanwhile
  const auto all = phones.list();
  EXPECT_LE(all.size(), kMax);
  EXPECT_GT(all.size(), 8u) << "the names of more than one window";
  EXPECT_TRUE(listsAnna(phones));
}

// Empty answers at 5,000 a second over a table of 248 services: each costs the browser little
// enough that it keeps up, and the phone's answers are not lost behind them.
TEST_F(PhonesFlood, PhoneIsListedUnderAFloodOfEmptyAnswers) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "8", "--empty", "5000"};
  for (auto& a : testing::loopbackSources(10, 31)) args.push_back(a);
  EXPECT_EQ(phoneStaysListed(args, false), 8u * 31);
}

}  // namespace
}  // namespace tv
