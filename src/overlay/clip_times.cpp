#include "overlay/clip_times.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "match/alignment.h"
#include "match/match_rate.h"
#include "match/reader_words.h"

namespace tv {

namespace {

// A longest chain of the pairs (rising in heard) that rises in book too.
std::vector<AlignedWord> risingInBook(const std::vector<AlignedWord>& pairs) {
  std::vector<std::size_t> tails;  // tails[len - 1]: the pair with the smallest book place ending a chain of len
  std::vector<std::size_t> prev(pairs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[i].book,
                                     [&](std::size_t t, std::uint32_t b) { return pairs[t].book < b; });
    if (at != tails.begin()) prev[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<AlignedWord> chain;
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = prev[i]) chain.push_back(pairs[i]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool usable(double t) { return std::isfinite(t) && t >= 0; }

}  // namespace

std::uint64_t wordHash(std::string_view word) { return std::hash<std::string_view>{}(word); }

std::vector<WordTime> bookWordTimes(std::span<const TimedWord> heard, std::span<const std::uint64_t> book) {
  std::vector<std::uint64_t> hashes;
  std::vector<std::size_t> owner;  // the heard entry each hashed word came from
  for (std::size_t i = 0; i < heard.size() && hashes.size() < kMatchWords; ++i) {
    if (!usable(heard[i].start)) continue;
    for (const std::string& w : readerWords(heard[i].text)) {
      hashes.push_back(wordHash(w));
      owner.push_back(i);
    }
  }
  book = book.subspan(0, std::min(book.size(), kMatchWords));
  std::vector<WordTime> times(book.size());
  for (const AlignedWord& p : risingInBook(alignedWords(hashes, book))) {
    const TimedWord& w = heard[owner[p.heard]];
    times[p.book] = {w.start, usable(w.end) ? std::max(w.end, w.start) : w.start};
  }
  return times;
}

std::vector<std::optional<Clip>> clipTimes(std::span<const SpanWords> spans, std::span<const WordTime> times,
                                           double audioSeconds) {
  const double audioEnd = usable(audioSeconds) ? audioSeconds : 0;
  std::vector<std::optional<Clip>> clips(spans.size());
  // The timed spans: their first and last timed words. One that would begin no later than the
  // one ahead of it, or at the audio's end or past it, counts as untimed.
  double floor = -1;
  std::size_t scanned = 0;  // the words before it have been looked at
  double lastEnd = -1;      // the end of the last timed word among them
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (; scanned < std::min(spans[i].firstWord, times.size()); ++scanned) {
      if (times[scanned].timed()) lastEnd = times[scanned].end;
    }
    const std::size_t end = std::min(spans[i].endWord, times.size());
    std::optional<Clip> c;
    bool leadUnheard = false;  // words before the first timed one were not heard
    for (std::size_t w = spans[i].firstWord; w < end; ++w) {
      if (!times[w].timed()) {
        leadUnheard = leadUnheard || !c;
        continue;
      }
      if (!c) c = Clip{times[w].start, times[w].end};
      c->end = std::max(c->end, times[w].end);
    }
    // Words missed at the start were said between the last word heard before and the first heard
    // in the span: the span begins after the former.
    if (c && leadUnheard && lastEnd > floor && lastEnd < c->begin && c->begin - lastEnd <= kLongestPause) {
      c->begin = lastEnd;
    }
    if (!c || c->begin <= floor || c->begin >= audioEnd) continue;
    c->end = std::min(c->end, audioEnd);
    floor = c->begin;
    clips[i] = c;
  }
  // Runs of untimed spans between two timed ones, timed by their share of the time between.
  std::optional<std::size_t> before;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!clips[i]) continue;
    if (before && *before + 1 < i) {
      const double from = clips[*before]->end, to = clips[i]->begin;
      double chars = 0;
      for (std::size_t k = *before + 1; k < i; ++k)
        chars += static_cast<double>(std::max<std::size_t>(spans[k].chars, 1));
      const double seconds = to - from;
      if (seconds > 0 && seconds >= chars / kFastestRate && seconds <= chars / kSlowestRate + kLongestPause) {
        double at = from;
        for (std::size_t k = *before + 1; k < i; ++k) {
          const double share = seconds * static_cast<double>(std::max<std::size_t>(spans[k].chars, 1)) / chars;
          clips[k] = Clip{at, k + 1 == i ? to : std::min(to, at + share)};
          at = clips[k]->end;
        }
      }
    }
    before = i;
  }
  // Each clip runs on to the next one's begin across a short pause; empty clips go.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!clips[i]) continue;
    if (i + 1 < spans.size() && clips[i + 1] && spans[i + 1].document == spans[i].document &&
        clips[i + 1]->begin - clips[i]->end <= kLongestPause) {
      clips[i]->end = std::max(clips[i]->begin, clips[i + 1]->begin);
    }
    if (!(clips[i]->end > clips[i]->begin)) clips[i].reset();
  }
  return clips;
}

}  // namespace tv
