// The state document's cache on its own: one build for any number of callers asking for the
// same sources, a new build and tag for new sources, and nothing cached by a build that threw.
#include "app/state_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tv {
namespace {

StateCache::Sources sources(std::uint64_t board, std::string address = "10.0.0.2:8765") {
  return {board, 7, 3, std::move(address), true};
}

TEST(StateCache, ConcurrentCallersForTheSameSourcesShareOneBuild) {
  StateCache cache;
  std::atomic<int> builds{0};
  const auto build = [&](const StateCache::Sources&) {
    ++builds;
    return std::string(400000, 'x');
  };
  std::vector<StateCache::Answer> answers(16);
  {
    std::vector<std::jthread> pollers;
    for (auto& a : answers) pollers.emplace_back([&] { a = cache.get(sources(1), build); });
  }
  EXPECT_EQ(builds.load(), 1);
  for (const auto& a : answers) {
    EXPECT_EQ(a.body, answers[0].body) << "every caller gets the one copy";
    EXPECT_EQ(a.etag, answers[0].etag);
  }
}

TEST(StateCache, EveryOtherSourcesBuildAgainUnderANewTag) {
  StateCache cache;
  int builds = 0;
  const auto build = [&](const StateCache::Sources& s) {
    ++builds;
    return s.address + "/" + std::to_string(s.board);
  };
  const StateCache::Sources steps[] = {
      sources(1),
      sources(1),
      sources(2),
      sources(2, "127.0.0.1:8765"),
      {2, 8, 3, "127.0.0.1:8765", true},
      {2, 8, 4, "127.0.0.1:8765", true},
      {2, 8, 4, "127.0.0.1:8765", false},
  };
  std::set<std::string> tags;
  std::string last;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto a = cache.get(steps[i], build);
    EXPECT_EQ(a.body->str(), steps[i].address + "/" + std::to_string(steps[i].board)) << "step " << i;
    EXPECT_TRUE(a.etag.size() > 2 && a.etag.front() == '"' && a.etag.back() == '"') << a.etag;
    if (i > 0 && steps[i] == steps[i - 1]) {
      EXPECT_EQ(a.etag, last) << "step " << i << ": unchanged sources keep the tag";
    } else {
      EXPECT_TRUE(tags.insert(a.etag).second) << "step " << i << ": changed sources get a new tag";
    }
    last = a.etag;
  }
  EXPECT_EQ(builds, 6);
}

TEST(StateCache, ABuildThatThrowsCachesNothing) {
  StateCache cache;
  EXPECT_THROW(cache.get(sources(1), [](const StateCache::Sources&) -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
  int builds = 0;
  const auto build = [&](const StateCache::Sources&) {
    ++builds;
    return std::string("doc");
  };
  EXPECT_EQ(cache.get(sources(1), build).body->str(), "doc");
  EXPECT_EQ(cache.get(sources(1), build).body->str(), "doc");
  EXPECT_EQ(builds, 1);
}

TEST(StateCache, TwoCachesNeverShareATag) {
  StateCache a, b;
  const auto build = [](const StateCache::Sources&) { return std::string("same"); };
  EXPECT_NE(a.get(sources(1), build).etag, b.get(sources(1), build).etag)
      << "a tag kept from an earlier run of the program must not match";
}

}  // namespace
}  // namespace tv
