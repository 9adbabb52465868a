// Phones with the real browser against phones announced by an independent responder
// (python3-zeroconf) in the private network namespace. Browse windows are waited for by
// counting the resolvers made; ageing is driven by shifting the clock, never by sleeping.
#include <thread>

#include <gtest/gtest.h>

#include "share/phones.h"
#include "share/phones_seams.h"
#include "share/responder.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

Phones::ResolverFactory realResolver() {
  return []() -> Result<std::unique_ptr<mdns::Browser>> {
    auto r = mdns::Resolver::make();
    if (!r) return fail(r.error());
    return std::unique_ptr<mdns::Browser>(std::move(*r));
  };
}

TEST(PhonesMdns, PhonesAppearWithinOneWindowSortedByNameWithAddressAndPort) {
  TV_PRIVATE_NETWORK();
  test::Responder responder;
  responder.add("Zoë's iPhone", 8081, {"127.0.0.2"});
  responder.add("Anna's iPhone", 8080, {"127.0.0.1"});
  responder.add("back\\slash", 8082, {"127.0.0.3"});
  responder.add("Only Six", 8083, {"::1"});

  test::CountingMaker maker(realResolver());
  Phones phones({{}, maker.fn()});  // the real window of 6 seconds
  std::jthread loop([&](std::stop_token st) { phones.browse(st); });
  maker.waitForCalls(2);  // the first window is over

  const std::vector<Phone> want{
      {"Anna's iPhone", "127.0.0.1", 8080},
      {"Zoë's iPhone", "127.0.0.2", 8081},
      {"back\\\\slash", "127.0.0.3", 8082},  // only blanks are unescaped
  };
  EXPECT_EQ(phones.list(), want);
}

struct PhonesAgeing : ::testing::Test {
  test::ShiftedClock clock;
  test::CountingMaker maker{realResolver()};
  // Short windows keep the test quick; what is tested does not depend on their length.
  Phones phones{{clock.fn(), maker.fn(), 1500ms, 1s}};

  // Waits until a whole window has run after this call.
  void awaitFreshWindow() { maker.waitForCalls(maker.calls() + 2); }
};

TEST_F(PhonesAgeing, PhoneThatStopsAnnouncingLeavesAfterTwentySecondsOthersStay) {
  TV_PRIVATE_NETWORK();
  test::Responder responder;
  responder.add("Anna's iPhone", 8080, {"127.0.0.1"});
  responder.add("Zoë's iPhone", 8081, {"127.0.0.2"});
  std::jthread loop([&](std::stop_token st) { phones.browse(st); });
  awaitFreshWindow();
  ASSERT_EQ(phones.list().size(), 2u);

  responder.remove("Zoë's iPhone");
  // Answers the responder had queued before it stopped may still come (up to a second late):
  // a whole window after the removal lets them land before the clock moves.
  awaitFreshWindow();
  // Its goodbye does not remove it: only age does. (Real seconds pass too, a few at most.)
  clock.shift(10s);
  awaitFreshWindow();
  EXPECT_EQ(phones.list().size(), 2u) << "some 10 seconds after the last sighting";
  clock.shift(11s);
  awaitFreshWindow();
  EXPECT_EQ(phones.list(), (std::vector<Phone>{{"Anna's iPhone", "127.0.0.1", 8080}}));
}

TEST_F(PhonesAgeing, PhoneThatChangesItsPortIsListedWithTheNewOne) {
  TV_PRIVATE_NETWORK();
  test::Responder responder;
  responder.add("Anna's iPhone", 8080, {"127.0.0.1"});
  std::jthread loop([&](std::stop_token st) { phones.browse(st); });
  awaitFreshWindow();
  ASSERT_EQ(phones.named("Anna's iPhone"), (std::vector<Phone>{{"Anna's iPhone", "127.0.0.1", 8080}}));

  responder.update("Anna's iPhone", 9191, {"127.0.0.4"});
  // The first window after the change may still get answers queued before it; the next one
  // starts well after them, and the one after that no longer lists the old address, which was
  // seen in neither of the two windows before it.
  awaitFreshWindow();
  awaitFreshWindow();
  awaitFreshWindow();
  EXPECT_EQ(phones.list(), (std::vector<Phone>{{"Anna's iPhone", "127.0.0.4", 9191}}));
}

}  // namespace
}  // namespace tv
