// Phones with the real browser while a hostile sender (mdns_flood.py) floods the loopback
// interface of the private namespace beside a real phone announced by python3-zeroconf: the
// phone stays listed, and the table within its bounds. Windows are short; every check waits
// for browse windows to pass by counting the resolvers made, never by sleeping, and moves the
// clock on first, so that a phone that windows no longer see drops out.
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
  // The browser's table, short unless a test needs the whole: a flood that fills it is then a
  // few dozen names, handed over quickly however loaded the machine is.
  mdns::CollectorLimits limits{32, 4};
  test::ShiftedClock clock;
  test::CountingMaker maker{[this]() -> Result<std::unique_ptr<mdns::Browser>> {
    auto r = mdns::Resolver::make({.ownPort = false, .limits = limits});
    if (!r) return fail(r.error());
    return std::unique_ptr<mdns::Browser>(std::move(*r));
  }};

  // Waits until a whole window has run after this call.
  void awaitFreshWindow() { maker.waitForCalls(maker.calls() + 2); }
  bool listsAnna(Phones& phones) {
    const auto all = phones.list();
    return std::find(all.begin(), all.end(), kAnna) != all.end();
  }
  // How many of four looks, each after 11 seconds more on the clock and a fresh window, list
  // the phone. A sighting lasts 20 seconds, so a phone that no window sees any more is gone by
  // the second look after; one seen in every window stays, and stays known for longest.
  int looksListingAnna(Phones& phones) {
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
      clock.shift(11s);
      awaitFreshWindow();
      seen += listsAnna(phones);
    }
    return seen;
  }

  // The phone among the names of the flood: joining it, or there before it began. Gives the
  // number of flood names listed at the end, which shows that the flood came through.
  std::size_t phoneStaysListed(std::vector<std::string> flood, bool phoneFirst) {
    Phones phones({clock.fn(), maker.fn(), 1500ms, 1s});
    test::Responder responder;
    std::optional<test::Flooder> flooder;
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
    EXPECT_EQ(looksListingAnna(phones), 4);
    return phones.list().size() - listsAnna(phones);
  }
};

// Names answered within a millisecond of each query, long before a real phone answers: twice
// the table from one address, then more than the table of names alone from ten.
TEST_F(PhonesFlood, PhoneIsListedAmongManyNamesFromOneAddress) {
  TV_PRIVATE_NETWORK();
  EXPECT_EQ(phoneStaysListed({"--answer", "64", "127.0.0.2"}, false), limits.perSender);
}

TEST_F(PhonesFlood, PhoneIsListedAmongBareNamesFromManyAddresses) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "4", "--bare"};
  for (auto& a : test::loopbackSources(10, 10)) args.push_back(a);
  EXPECT_EQ(phoneStaysListed(args, false), 0u) << "names alone are never listed";
}

// Ten addresses with four whole services each fill the browser's table: a phone found in the
// window before keeps its place.
TEST_F(PhonesFlood, PhoneListedBeforeKeepsItsPlaceWhenManyAddressesFillTheTable) {
  TV_PRIVATE_NETWORK();
  auto args = std::vector<std::string>{"--answer", "4", "--one-host"};
  for (auto& a : test::loopbackSources(10, 10)) args.push_back(a);
  EXPECT_GE(phoneStaysListed(args, true), limits.instances - 1);
}

// New names announced unasked, window after window, with nobody listing the table: it stays
// within its size, and the phone, seen in every window, stays in it.
TEST_F(PhonesFlood, NewNamesWithoutPollingStayWithinTheTable) {
  TV_PRIVATE_NETWORK();
  limits = {};
  constexpr std::size_t kMax = 16;
  Phones phones({clock.fn(), maker.fn(), 1500ms, 1s, kMax});
  test::Responder responder;
  responder.add(kAnna.name, kAnna.port, {kAnna.host});
  test::Flooder flooder({"--new", "40", "127.0.0.2"});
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
  limits = {};  // the whole table: what each answer cost grew with it
  auto args = std::vector<std::string>{"--answer", "8", "--empty", "5000"};
  for (auto& a : test::loopbackSources(10, 31)) args.push_back(a);
  EXPECT_EQ(phoneStaysListed(args, false), 8u * 31);
}

}  // namespace
}  // namespace tv
