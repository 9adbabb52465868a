// The clips of spans from their words' times: the first and last timed word, untimed spans given
// their share of the time between their neighbours or left out, clips joined across short
// pauses within a document, begins that never fall, nothing past the audio's end.
#include "overlay/clip_times.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tv {
namespace {

constexpr WordTime kUnheard{};

struct Want {
  bool kept;
  double begin = 0, end = 0;
};

void expectClips(const std::vector<std::optional<Clip>>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("span " + std::to_string(i));
    ASSERT_EQ(got[i].has_value(), want[i].kept);
    if (!want[i].kept) continue;
    EXPECT_NEAR(got[i]->begin, want[i].begin, 1e-9);
    EXPECT_NEAR(got[i]->end, want[i].end, 1e-9);
  }
}

TEST(ClipTimes, FromTheFirstToTheLastTimedWord) {
  // Three spans of two words each in one document, then one in the next.
  const std::vector<SpanWords> spans = {{0, 2, 10, 0}, {2, 4, 10, 0}, {4, 6, 10, 0}, {6, 7, 5, 1}};
  const std::vector<WordTime> times = {{1.0, 1.4}, {1.5, 1.9}, kUnheard, {2.5, 2.9}, {3.0, 3.2}, kUnheard, {9.0, 9.5}};
  // Each runs on to the next one's begin in its document; the last of a document ends with its
  // last timed word. The second one's first word was missed: it begins after the word before.
  expectClips(clipTimes(spans, times, 60), {{true, 1.0, 1.9}, {true, 1.9, 3.0}, {true, 3.0, 3.2}, {true, 9.0, 9.5}});
}

TEST(ClipTimes, UntimedSpansShareTheTimeBetweenOrAreLeftOut) {
  struct Case {
    const char* name;
    double nextBegin;        // when the span after the two untimed ones begins
    std::vector<Want> want;  // of the four spans
  };
  // Span 0 ends at 2; spans 1 and 2 (30 and 10 characters) have no timed word; span 3 begins at
  // nextBegin.
  const Case cases[] = {
      {"speech between", 6, {{true, 1, 2}, {true, 2, 5}, {true, 5, 6}, {true, 6, 7}}},
      {"a pause on top",
       2 + 40 / kSlowestRate + kLongestPause,
       {{true, 1, 2},
        {true, 2, 2 + 0.75 * (40 / kSlowestRate + kLongestPause)},
        {true, 2 + 0.75 * (40 / kSlowestRate + kLongestPause), 2 + 40 / kSlowestRate + kLongestPause},
        {true, 2 + 40 / kSlowestRate + kLongestPause, 2 + 40 / kSlowestRate + kLongestPause + 1}}},
      {"too long: other audio",
       2 + 40 / kSlowestRate + kLongestPause + 0.5,
       {{true, 1, 2},
        {false},
        {false},
        {true, 2 + 40 / kSlowestRate + kLongestPause + 0.5, 2 + 40 / kSlowestRate + kLongestPause + 1.5}}},
      {"too short: not read",
       2 + 0.9 * 40 / kFastestRate,
       {{true, 1, 2}, {false}, {false}, {true, 2 + 0.9 * 40 / kFastestRate, 3 + 0.9 * 40 / kFastestRate}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SpanWords> spans = {{0, 1, 5, 0}, {1, 2, 30, 0}, {2, 3, 10, 0}, {3, 4, 5, 0}};
    const std::vector<WordTime> times = {{1, 2}, kUnheard, kUnheard, {c.nextBegin, c.nextBegin + 1}};
    expectClips(clipTimes(spans, times, 100), c.want);
  }
}

TEST(ClipTimes, NothingBeforeTheFirstOrAfterTheLastTimedSpan) {
  // Span 2 holds no word of its own (the end of a word begun before it): it is timed between its
  // neighbours.
  const std::vector<SpanWords> spans = {{0, 1, 20, 0}, {1, 2, 20, 0}, {2, 2, 4, 0}, {2, 3, 20, 0}, {3, 4, 20, 0}};
  const std::vector<WordTime> times = {kUnheard, {5, 6}, {6.5, 7}, kUnheard};
  expectClips(clipTimes(spans, times, 100), {{false}, {true, 5, 6}, {true, 6, 6.5}, {true, 6.5, 7}, {false}});
}

TEST(ClipTimes, LongPausesAndDocumentsAreNotBridged) {
  const std::vector<SpanWords> spans = {{0, 1, 5, 0}, {1, 2, 5, 0}, {2, 3, 5, 1}};
  const std::vector<WordTime> times = {{1, 2}, {2 + kLongestPause + 0.1, 8}, {8.5, 9}};
  expectClips(clipTimes(spans, times, 100), {{true, 1, 2}, {true, 2 + kLongestPause + 0.1, 8}, {true, 8.5, 9}});
}

TEST(ClipTimes, BeginsNeverFallAndNothingPassesTheAudio) {
  const std::vector<SpanWords> spans = {{0, 1, 5, 0}, {1, 2, 5, 0}, {2, 3, 5, 0}, {3, 4, 5, 0}, {4, 5, 5, 0}};
  // Times as a confused transcript may give them: one going back, one past the audio's end.
  const std::vector<WordTime> times = {{4, 5}, {3, 3.5}, {6, 7}, {9.5, 12}, {11, 12}};
  // The one going back and the one past the end count as untimed: the first is timed between its
  // neighbours, the second left out.
  expectClips(clipTimes(spans, times, 10), {{true, 4, 5}, {true, 5, 6}, {true, 6, 9.5}, {true, 9.5, 10}, {false}});
}

TEST(BookWordTimes, EachBookWordTakesItsHeardWordsTime) {
  std::vector<std::uint64_t> book;
  for (const char* w : {"it", "was", "a", "well", "known", "place", "in", "the", "old", "town", "by", "the", "sea"}) {
    book.push_back(wordHash(w));
  }
  // One heard entry may hold two words; punctuation and case do not count.
  const std::vector<TimedWord> heard = {{"It", 0, 0.2},           {"was", 0.3, 0.5},    {"a", 0.6, 0.7},
                                        {"well-known", 0.8, 1.2}, {"place,", 1.3, 1.6}, {"in", 1.7, 1.8},
                                        {"THE", 1.9, 2.0},        {"old", 2.1, 2.3},    {"town", 2.4, 2.7},
                                        {"by", 2.8, 2.9},         {"the", 3.0, 3.1},    {"sea.", 3.2, 3.6}};
  const auto times = bookWordTimes(heard, book);
  ASSERT_EQ(times.size(), book.size());
  const double starts[] = {0, 0.3, 0.6, 0.8, 0.8, 1.3, 1.7, 1.9, 2.1, 2.4, 2.8, 3.0, 3.2};
  for (std::size_t i = 0; i < book.size(); ++i) {
    ASSERT_TRUE(times[i].timed()) << i;
    EXPECT_EQ(times[i].start, starts[i]) << i;
  }
}

// A stretch heard twice (a repeated chapter) finds its words again later in the heard text: the
// book's times still rise.
TEST(BookWordTimes, TimesRiseThroughTheBook) {
  std::vector<std::uint64_t> book;
  for (int i = 0; i < 400; ++i) book.push_back(wordHash("word" + std::to_string(i)));
  std::vector<TimedWord> heard;
  auto hear = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const double at = static_cast<double>(heard.size()) * 0.5;
      heard.push_back({"word" + std::to_string(i), at, at + 0.4});
    }
  };
  hear(0, 200);
  hear(50, 150);  // again
  hear(200, 400);
  const auto times = bookWordTimes(heard, book);
  double last = -1;
  std::size_t timed = 0;
  for (const WordTime& t : times) {
    if (!t.timed()) continue;
    EXPECT_GE(t.start, last);
    last = t.start;
    ++timed;
  }
  EXPECT_GE(timed, 390u);
}

}  // namespace
}  // namespace tv
