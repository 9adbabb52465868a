// The browse loop and the table of phones, with a scripted browser in place of the network and
// a clock the test sets: what is listed, under which name, in which order, for how long, and
// how the loop goes on through failures and ends on request.
#include <atomic>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "log/log.h"
#include "share/phones.h"
#include "share/phones_seams.h"
#include "support/deadline.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using mdns::ServiceEntry;
using Clock = Phones::Clock;

// A clock that stands still where the test puts it.
class ManualClock {
 public:
  Clock::time_point now() const { return Clock::time_point(Clock::duration(at_.load())); }
  void set(Clock::time_point t) { at_ = t.time_since_epoch().count(); }
  std::function<Clock::time_point()> fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<Clock::duration::rep> at_{Clock::duration(1000s).count()};
};

// Hands over its entries, then ends as a browse that found nothing more.
class ScriptedBrowser : public mdns::Browser {
 public:
  explicit ScriptedBrowser(std::vector<ServiceEntry> entries) : entries_(std::move(entries)) {}
  Status browse(std::string_view, std::string_view, Clock::time_point, std::stop_token stop,
                mdns::EntryQueue& out) override {
    // Each entry waits for the consumer however long it takes: a loaded machine can let the
    // short windows of these tests pass before the consumer runs, and none may be dropped.
    for (auto& e : entries_) out.put(e, stop, Clock::now() + std::chrono::hours(1));
    out.close();
    return {};
  }

 private:
  std::vector<ServiceEntry> entries_;
};

// Each call takes the next step of the script: a failure to make a resolver, or a browser with
// the entries of one window. Past the end, browsers that find nothing.
using Step = std::variant<Error, std::vector<ServiceEntry>>;
Phones::ResolverFactory script(std::vector<Step> steps) {
  auto at = std::make_shared<std::size_t>(0);
  return [steps = std::move(steps), at]() -> Result<std::unique_ptr<mdns::Browser>> {
    if (*at >= steps.size()) return std::make_unique<ScriptedBrowser>(std::vector<ServiceEntry>{});
    const Step& s = steps[(*at)++];
    if (const auto* e = std::get_if<Error>(&s)) return fail(*e);
    return std::make_unique<ScriptedBrowser>(std::get<std::vector<ServiceEntry>>(s));
  };
}

ServiceEntry entry(std::string instance, std::uint16_t port, std::vector<std::array<std::uint8_t, 4>> v4,
                   std::vector<std::array<std::uint8_t, 16>> v6 = {}) {
  return {std::move(instance), port, std::move(v4), std::move(v6)};
}

struct PhonesTest : ::testing::Test {
  ManualClock clock;
  // Runs the loop over the script until the maker has been called `calls` times and one window
  // more has passed: a window's consumer may still be storing its last entry while the next
  // window begins, but not a whole window later.
  void run(Phones& phones, test::CountingMaker& maker, int calls) {
    std::jthread loop([&](std::stop_token st) { phones.browse(st); });
    maker.waitForCalls(calls + 1);
  }
  Phones::Options options(test::CountingMaker& maker) { return {clock.fn(), maker.fn(), 10ms, 1ms}; }
};

TEST_F(PhonesTest, ListIsEmptyBeforeAnyPhone) {
  Phones phones;
  EXPECT_TRUE(phones.list().empty());
  EXPECT_TRUE(phones.named("").empty());
}

// A name seen at a new address moves there when its old address was not seen in the window
// before (here a window without it lies between).
TEST_F(PhonesTest, ListsEntriesWithIPv4UnderTheirUnescapedNamesLaterOnesWinning) {
  test::CountingMaker maker(script({
      std::vector<ServiceEntry>{
          entry("Anna's\\ iPhone", 8080, {{10, 0, 0, 5}}),
          entry("Only\\ Six", 8081, {}, {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}),
          entry("Mr\\.\\ T", 8082, {{192, 168, 1, 9}, {10, 1, 1, 1}}),
          entry("back\\\\slash", 8083, {{172, 16, 0, 1}}),
      },
      std::vector<ServiceEntry>{},
      std::vector<ServiceEntry>{entry("Anna's\\ iPhone", 9090, {{10, 0, 0, 6}, {10, 0, 0, 7}})},
  }));
  Phones phones(options(maker));
  run(phones, maker, 4);

  const std::vector<Phone> want{
      {"Anna's iPhone", "10.0.0.6", 9090},
      {"Mr\\. T", "192.168.1.9", 8082},
      {"back\\\\slash", "172.16.0.1", 8083},
  };
  EXPECT_EQ(phones.list(), want);
  EXPECT_EQ(phones.named("Mr\\. T"), std::vector<Phone>{want[1]});
  EXPECT_TRUE(phones.named("Only Six").empty()) << "an entry without IPv4 is never listed";
  EXPECT_TRUE(phones.named("anna's iphone").empty()) << "names match byte for byte";
}

TEST_F(PhonesTest, ListsInByteOrderOfNames) {
  test::CountingMaker maker(script(
      {std::vector<ServiceEntry>{entry("Zed", 1, {{10, 0, 0, 1}}), entry("\xc3\x89mile", 1, {{10, 0, 0, 2}}),  // Émile
                                 entry("anna", 1, {{10, 0, 0, 3}}), entry("Bob", 1, {{10, 0, 0, 4}})}}));
  Phones phones(options(maker));
  run(phones, maker, 2);
  std::vector<std::string> names;
  for (const auto& p : phones.list()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Zed", "anna", "\xc3\x89mile"}));
}

TEST_F(PhonesTest, PhoneSeenTwentySecondsAgoIsListedOlderIsDropped) {
  const auto seenAt = clock.now();
  test::CountingMaker maker(script({std::vector<ServiceEntry>{entry("p", 1, {{10, 0, 0, 1}})}}));
  Phones phones(options(maker));
  run(phones, maker, 2);

  clock.set(seenAt + 20s);
  EXPECT_EQ(phones.list().size(), 1u) << "exactly 20 seconds";
  clock.set(seenAt + 20s + 1ns);
  EXPECT_TRUE(phones.list().empty());
  clock.set(seenAt);
  EXPECT_TRUE(phones.list().empty()) << "List removed it from the table";
}

TEST_F(PhonesTest, GenerationGrowsWhenTheListedPhonesChangeAndWhenAPhoneAgesOut) {
  const auto seenAt = clock.now();
  Phones idle;
  const auto none = idle.generation();
  EXPECT_EQ(idle.generation(), none) << "nothing seen, nothing changed";

  test::CountingMaker maker(script({
      std::vector<ServiceEntry>{entry("a", 1, {{10, 0, 0, 1}})},
      std::vector<ServiceEntry>{entry("a", 2, {{10, 0, 0, 1}})},  // the same phone on another port
  }));
  Phones phones(options(maker));
  const auto before = phones.generation();
  run(phones, maker, 3);
  const auto seen = phones.generation();
  EXPECT_EQ(seen, before + 1) << "one new phone; its second sighting at its address is no change";
  EXPECT_EQ(phones.generation(), seen);

  clock.set(seenAt + 20s);
  EXPECT_EQ(phones.generation(), seen) << "still listed at exactly 20 seconds";
  clock.set(seenAt + 20s + 1ns);
  EXPECT_GT(phones.generation(), seen) << "ageing out is a change, without List being asked";
  EXPECT_TRUE(phones.list().empty());
}

// Two addresses that announce one name in a window, or in two windows one after the other,
// are both listed, and the name alone picks neither; an address seen in neither of the last
// two windows of the name has been left for the other.
TEST_F(PhonesTest, NameAtTwoAddressesIsListedTwiceUntilOneIsLeft) {
  const std::vector<Phone> twins{{"Anna", "10.0.0.5", 1}, {"Anna", "10.0.0.6", 2}};
  {
    test::CountingMaker maker(script({std::vector<ServiceEntry>{
        entry("Anna", 1, {{10, 0, 0, 5}}), entry("Anna", 2, {{10, 0, 0, 6}}), entry("Ben", 3, {{10, 0, 0, 7}})}}));
    Phones phones(options(maker));
    const auto before = phones.generation();
    run(phones, maker, 2);
    EXPECT_EQ(phones.named("Anna"), twins) << "in one window";
    EXPECT_EQ(phones.named("Anna", "10.0.0.6"), std::vector<Phone>{twins[1]});
    EXPECT_TRUE(phones.named("Anna", "10.0.0.9").empty());
    EXPECT_EQ(phones.named("Ben", "10.0.0.7").size(), 1u);
    EXPECT_EQ(phones.generation(), before + 3) << "each address of a name is a change";
  }
  {
    test::CountingMaker maker(script({std::vector<ServiceEntry>{entry("Anna", 1, {{10, 0, 0, 5}})},
                                      std::vector<ServiceEntry>{entry("Anna", 2, {{10, 0, 0, 6}})}}));
    Phones phones(options(maker));
    run(phones, maker, 3);
    EXPECT_EQ(phones.list(), twins) << "in two windows one after the other";
  }
  {
    test::CountingMaker maker(script({std::vector<ServiceEntry>{entry("Anna", 1, {{10, 0, 0, 5}})},
                                      std::vector<ServiceEntry>{entry("Anna", 2, {{10, 0, 0, 6}})},
                                      std::vector<ServiceEntry>{entry("Anna", 2, {{10, 0, 0, 6}})}}));
    Phones phones(options(maker));
    run(phones, maker, 4);
    EXPECT_EQ(phones.list(), std::vector<Phone>{twins[1]}) << "the first address missed the last two windows";
  }
}

// Each browse is told to keep room for the phones found in the window before it, by the
// names the browser gave them, those known for longest first.
TEST_F(PhonesTest, EachWindowKeepsRoomForThePhonesOfTheWindowBeforeOldestFirst) {
  using Names = std::vector<std::string>;
  struct Recording : ScriptedBrowser {
    Recording(std::vector<ServiceEntry> e, std::vector<Names>& kept) : ScriptedBrowser(std::move(e)), kept_(kept) {}
    void keepRoomFor(Names instances) override { kept_.push_back(std::move(instances)); }
    std::vector<Names>& kept_;
  };
  std::vector<Names> kept;  // written by the browse thread, read after it ended
  const std::vector<std::vector<ServiceEntry>> windows{
      {entry("Ben", 2, {{10, 0, 0, 6}})},
      {entry("Anna's\\ iPhone", 1, {{10, 0, 0, 5}}), entry("Ben", 2, {{10, 0, 0, 6}}),
       entry("Anna's\\ iPhone", 1, {{10, 0, 0, 9}})},
      {},
  };
  auto at = std::make_shared<std::size_t>(0);
  test::CountingMaker maker([&, at]() -> Result<std::unique_ptr<mdns::Browser>> {
    const std::size_t i = (*at)++;
    return std::make_unique<Recording>(i < windows.size() ? windows[i] : std::vector<ServiceEntry>{}, kept);
  });
  test::ShiftedClock real;  // moves, so that each sighting has a time of its own
  Phones phones({real.fn(), maker.fn(), 10ms, 1ms});
  {
    std::jthread loop([&](std::stop_token st) { phones.browse(st); });
    maker.waitForCalls(4);
  }
  ASSERT_GE(kept.size(), 4u);
  EXPECT_EQ(kept[0], Names{});
  EXPECT_EQ(kept[1], Names{"Ben"});
  EXPECT_EQ(kept[2], (Names{"Ben", "Anna's\\ iPhone"})) << "Ben first, and a name at two addresses once";
  EXPECT_EQ(kept[3], Names{});
}

// The table holds maxPhones at most, filled or not listed: the sighting longest ago gives way.
TEST_F(PhonesTest, TableHoldsMaxPhonesTheOldestGivingWay) {
  test::ShiftedClock real;
  std::vector<ServiceEntry> many;
  for (std::uint8_t i = 0; i < 10; ++i) many.push_back(entry("p" + std::to_string(i), 1, {{10, 0, 0, i}}));
  test::CountingMaker maker(script({many}));
  Phones phones({real.fn(), maker.fn(), 10ms, 1ms, 4});
  run(phones, maker, 2);
  std::vector<std::string> names;
  for (const auto& p : phones.list()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"p6", "p7", "p8", "p9"}));
}

TEST_F(PhonesTest, NamedDropsStalePhonesToo) {
  const auto seenAt = clock.now();
  test::CountingMaker maker(script({std::vector<ServiceEntry>{entry("p", 1, {{10, 0, 0, 1}})}}));
  Phones phones(options(maker));
  run(phones, maker, 2);
  EXPECT_EQ(phones.named("p").size(), 1u);
  clock.set(seenAt + 21s);
  EXPECT_TRUE(phones.named("p").empty());
}

TEST_F(PhonesTest, GoesOnAfterResolversThatCannotBeMade) {
  test::CountingMaker maker(script(
      {Error("no interface"), Error("no interface"), std::vector<ServiceEntry>{entry("p", 7, {{10, 0, 0, 1}})}}));
  Phones phones(options(maker));
  run(phones, maker, 4);
  EXPECT_EQ(phones.list(), (std::vector<Phone>{{"p", "10.0.0.1", 7}}));
}

// A lasting fault is logged once, not every window; another fault, or the same one after a
// window that worked, is logged again.
TEST_F(PhonesTest, LogsEachNewResolverFault) {
  test::TempDir tmp;
  setLog(std::make_shared<LogFile>(tmp / "log.txt"));
  test::CountingMaker maker(script({Error("no interface"), Error("no interface"), Error("no interface"),
                                    Error("port taken"), std::vector<ServiceEntry>{}, Error("no interface")}));
  Phones phones(options(maker));
  run(phones, maker, 6);
  setLog(nullptr);
  std::vector<std::string> logged;
  std::istringstream in(test::readText(tmp / "log.txt"));
  for (std::string line; std::getline(in, line);) logged.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(logged, (std::vector<std::string>{"discovery phone discovery: no interface",
                                              "discovery phone discovery: port taken",
                                              "discovery phone discovery: no interface"}));
}

// A browser whose browse throws, as a broken resolver might.
class ThrowingBrowser : public mdns::Browser {
 public:
  Status browse(std::string_view, std::string_view, Clock::time_point, std::stop_token, mdns::EntryQueue&) override {
    throw std::runtime_error("browser broke");
  }
};

// A window that ends in an exception (from the maker or from the browse) costs a pause, like a
// resolver that cannot be made, and the loop goes on.
TEST_F(PhonesTest, GoesOnAfterWindowsThatThrow) {
  auto rest = script({std::vector<ServiceEntry>{entry("p", 7, {{10, 0, 0, 1}})}});
  auto at = std::make_shared<int>(0);
  test::CountingMaker maker([rest, at]() -> Result<std::unique_ptr<mdns::Browser>> {
    switch ((*at)++) {
      case 0: throw std::runtime_error("maker broke");
      case 1: return std::make_unique<ThrowingBrowser>();
      default: return rest();
    }
  });
  Phones phones(options(maker));
  run(phones, maker, 4);
  EXPECT_EQ(phones.list(), (std::vector<Phone>{{"p", "10.0.0.1", 7}}));
}

// A request to stop ends a long window or a long pause at once, and no window starts after it.
TEST_F(PhonesTest, StopEndsTheCurrentWindowOrPause) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "during the pause after a failure" : "during a window");
    test::CountingMaker maker(failing ? script({Error("no interface")}) : script({}));
    Phones phones({clock.fn(), maker.fn(), 1h, 1h});
    {
      test::Deadline guard(30s, "the browse loop to end on its stop request");
      std::jthread loop([&](std::stop_token st) { phones.browse(st); });
      maker.waitForCalls(1);
    }  // requests stop and joins: a loop that ignored it would hang here
    EXPECT_EQ(maker.calls(), 1);
  }

  test::CountingMaker maker(script({}));
  Phones phones(options(maker));
  std::stop_source stopped;
  stopped.request_stop();
  phones.browse(stopped.get_token());
  EXPECT_EQ(maker.calls(), 0) << "stop is looked at before each window";
}

TEST(UnescapeBlanks, DropsTheBackslashBeforeBlanksOnly) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"Anna's\\ iPhone", "Anna's iPhone"},
      {"Zoë's\\ iPhone", "Zoë's iPhone"},
      {"Mr\\.\\ T", "Mr\\. T"},
      {"back\\\\slash", "back\\\\slash"},
      {"a\\\\\\ b", "a\\\\ b"},  // an escaped backslash, then an escaped blank
      {"\\032x", "\\032x"},
      {"trailing\\", "trailing\\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeBlanks(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv
