#include "match/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tv {

namespace {

using Pos = std::uint32_t;
using Words = std::span<const std::uint64_t>;

struct Pair {
  Pos a;  // index into the transcript
  Pos b;  // index into the book
};

// Gaps are aligned again on unique words this many times before they are given up.
constexpr int kLevels = 4;
constexpr Pos kAnchorGram = 3;  // words in an anchor of the whole texts
// Stretches the in-order alignment leaves uncovered are looked for anywhere in the book, in
// windows of kStretch words, this many times (what a window spanning two places leaves is a
// stretch of the next round).
constexpr int kLocateRounds = 3;
constexpr Pos kStretch = 256;
constexpr Pos kMinStretch = 8;

std::uint64_t gram(Words w, Pos at, Pos k) {
  std::uint64_t h = 0;
  for (Pos i = 0; i < k; ++i) h = (h ^ w[at + i]) * 0x9E3779B97F4A7C15ULL + i;
  return h;
}

// The k-grams starting in [from, to - k], by key and then position.
std::vector<std::pair<std::uint64_t, Pos>> grams(Words w, Pos from, Pos to, Pos k) {
  std::vector<std::pair<std::uint64_t, Pos>> out;
  if (to - from < k) return out;
  out.reserve(to - from - k + 1);
  for (Pos p = from; p + k <= to; ++p) out.emplace_back(gram(w, p, k), p);
  std::sort(out.begin(), out.end());
  return out;
}

// Pairs whose k-gram occurs exactly once on each side, in transcript order.
std::vector<Pair> uniquePairs(Words a, Pos a0, Pos a1, Words b, Pos b0, Pos b1, Pos k) {
  const auto ga = grams(a, a0, a1, k);
  const auto gb = grams(b, b0, b1, k);
  std::vector<Pair> out;
  std::size_t i = 0, j = 0;
  while (i < ga.size() && j < gb.size()) {
    const std::uint64_t key = std::min(ga[i].first, gb[j].first);
    std::size_t ni = i, nj = j;
    while (ni < ga.size() && ga[ni].first == key) ++ni;
    while (nj < gb.size() && gb[nj].first == key) ++nj;
    if (ni - i == 1 && nj - j == 1) out.push_back({ga[i].second, gb[j].second});
    i = ni;
    j = nj;
  }
  std::sort(out.begin(), out.end(), [](const Pair& x, const Pair& y) { return x.a < y.a; });
  return out;
}

// The longest chain of pairs rising on both sides (pairs come rising in a, each a once).
std::vector<Pair> longestRisingChain(const std::vector<Pair>& pairs) {
  std::vector<std::size_t> tails;  // tails[len - 1]: index of the smallest b ending a chain of len
  std::vector<std::size_t> prev(pairs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto at =
        std::lower_bound(tails.begin(), tails.end(), pairs[i].b, [&](std::size_t t, Pos b) { return pairs[t].b < b; });
    if (at != tails.begin()) prev[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<Pair> chain;
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = prev[i]) chain.push_back(pairs[i]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

class Aligner {
 public:
  Aligner(Words a, Words b) : a_(a), b_(b) {}

  std::vector<Pair> run() {
    align(0, static_cast<Pos>(a_.size()), 0, static_cast<Pos>(b_.size()), 0);
    return std::move(out_);
  }

 private:
  void match(Pos a, Pos b) { out_.push_back({a, b}); }

  void align(Pos a0, Pos a1, Pos b0, Pos b1, int level) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) match(a0++, b0++);
    Pos ea = a1, eb = b1;
    while (ea > a0 && eb > b0 && a_[ea - 1] == b_[eb - 1]) --ea, --eb;
    if (a0 < ea && b0 < eb) {
      if (std::uint64_t{ea - a0} * (eb - b0) <= kGapCells) {
        exact(a0, ea, b0, eb);
      } else if (level < kLevels) {
        anchored(a0, ea, b0, eb, level);
      }
    }
    for (; ea < a1; ++ea, ++eb) match(ea, eb);
  }

  void anchored(Pos a0, Pos a1, Pos b0, Pos b1, int level) {
    const Pos k = level == 0 ? kAnchorGram : 1;
    const auto chain = longestRisingChain(uniquePairs(a_, a0, a1, b_, b0, b1, k));
    Pos ca = a0, cb = b0;  // everything before these is aligned
    for (const Pair& p : chain) {
      if (p.a >= ca && p.b >= cb) {
        align(ca, p.a, cb, p.b, level + 1);
        for (Pos i = 0; i < k; ++i) match(p.a + i, p.b + i);
      } else if (p.a < ca && p.b < cb && ca - p.a == cb - p.b) {
        // Overlaps the anchor before it on the same diagonal: extends it.
        for (Pos x = ca; x < p.a + k; ++x) match(x, x - p.a + p.b);
      } else {
        continue;
      }
      ca = p.a + k;
      cb = p.b + k;
    }
    align(ca, a1, cb, b1, level + 1);
  }

  // A longest common subsequence of a small gap, by dynamic programming over its suffixes.
  void exact(Pos a0, Pos a1, Pos b0, Pos b1) {
    const std::size_t n = a1 - a0, m = b1 - b0, w = m + 1;
    // Lengths never exceed min(n, m), which is at most the square root of kGapCells.
    table_.assign((n + 1) * w, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table_[i * w + j]; };
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        at(i, j) = a_[a0 + i] == b_[b0 + j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                            : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      if (a_[a0 + i] == b_[b0 + j] && at(i, j) == at(i + 1, j + 1) + 1) {
        match(static_cast<Pos>(a0 + i++), static_cast<Pos>(b0 + j++));
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }

  Words a_, b_;
  std::vector<Pair> out_;  // rising on both sides
  std::vector<std::uint16_t> table_;
};

// The pairs that stand in runs of at least kMinRun (pairs rising in a, each a once).
std::vector<Pair> inRuns(const std::vector<Pair>& pairs) {
  std::vector<Pair> out;
  std::size_t from = 0;
  for (std::size_t i = 1; i <= pairs.size(); ++i) {
    const bool goesOn = i < pairs.size() && pairs[i].a == pairs[i - 1].a + 1 && pairs[i].b == pairs[i - 1].b + 1;
    if (goesOn) continue;
    if (i - from >= kMinRun)
      out.insert(out.end(), pairs.begin() + static_cast<std::ptrdiff_t>(from),
                 pairs.begin() + static_cast<std::ptrdiff_t>(i));
    from = i;
  }
  return out;
}

// Finds where stretches of the transcript stand in the book, wherever that is: the book's
// trigrams that occur once in it, looked up by key.
class Locator {
 public:
  explicit Locator(Words book)
      : book_(book), unique_(onlyOnce(grams(book, 0, static_cast<Pos>(book.size()), kAnchorGram))) {}

  bool empty() const { return unique_.empty(); }

  // The pairs of an in-order alignment of heard[a0, a1) with the book around the place that most
  // of its anchors agree on; none when fewer than kLocateAnchors agree.
  std::vector<Pair> align(Words heard, Pos a0, Pos a1) const {
    struct Hit {
      std::int64_t diagonal;  // b - a
      Pos a;
    };
    std::vector<Hit> hits;
    for (const auto& [key, a] : uniquePairsIn(heard, a0, a1)) {
      const auto it = std::lower_bound(unique_.begin(), unique_.end(), std::pair<std::uint64_t, Pos>{key, 0});
      if (it != unique_.end() && it->first == key) hits.push_back({std::int64_t{it->second} - a, a});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.diagonal < y.diagonal; });
    // The largest group of hits whose diagonals lie close together.
    std::size_t best = 0, bestFrom = 0, from = 0;
    for (std::size_t i = 1; i <= hits.size(); ++i) {
      if (i < hits.size() && hits[i].diagonal - hits[i - 1].diagonal <= kBand) continue;
      if (i - from > best) best = i - from, bestFrom = from;
      from = i;
    }
    if (best < kLocateAnchors) return {};
    // The span of heard words the group covers, and a margin on each side.
    Pos first = a1, last = a0;
    for (std::size_t i = bestFrom; i < bestFrom + best; ++i) {
      first = std::min(first, hits[i].a);
      last = std::max(last, hits[i].a + kAnchorGram);
    }
    a0 = static_cast<Pos>(std::max<std::int64_t>(a0, std::int64_t{first} - kMargin));
    a1 = static_cast<Pos>(std::min<std::int64_t>(a1, std::int64_t{last} + kMargin));
    const std::int64_t low = hits[bestFrom].diagonal, high = hits[bestFrom + best - 1].diagonal;
    const auto clip = [&](std::int64_t b) {
      return static_cast<Pos>(std::clamp<std::int64_t>(b, 0, static_cast<std::int64_t>(book_.size())));
    };
    const Pos b0 = clip(low + a0 - kMargin), b1 = clip(high + a1 + kMargin);
    auto pairs = Aligner(heard.subspan(a0, a1 - a0), book_.subspan(b0, b1 - b0)).run();
    for (Pair& p : pairs) p.a += a0, p.b += b0;
    return pairs;
  }

 private:
  static constexpr std::int64_t kBand = 16;    // words of drift between anchors of one place
  static constexpr std::int64_t kMargin = 32;  // book words aligned beyond the anchors' place
  static constexpr std::size_t kLocateAnchors = 3;

  using Grams = std::vector<std::pair<std::uint64_t, Pos>>;

  // The grams (by key) whose key occurs once, kept in place: no second copy of a whole book's.
  static Grams onlyOnce(Grams all) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size();) {
      std::size_t j = i;
      while (j < all.size() && all[j].first == all[i].first) ++j;
      if (j - i == 1) all[kept++] = all[i];
      i = j;
    }
    all.resize(kept);
    all.shrink_to_fit();
    return all;
  }

  // The trigrams of heard[a0, a1) that occur once there, with their positions.
  static Grams uniquePairsIn(Words heard, Pos a0, Pos a1) { return onlyOnce(grams(heard, a0, a1, kAnchorGram)); }

  Words book_;
  Grams unique_;  // the book's trigrams that occur once in it, by key
};

// Stretches of heard that no run covers, at least kMinStretch words long, cut into windows of
// at most kStretch words.
std::vector<std::pair<Pos, Pos>> uncovered(const std::vector<Pair>& runs, Pos size) {
  std::vector<std::pair<Pos, Pos>> out;
  Pos at = 0;
  auto add = [&](Pos from, Pos to) {
    if (to - from < kMinStretch) return;
    for (Pos w = from; w < to; w += kStretch) {
      const Pos end = std::min<Pos>(to, w + kStretch);
      // A short tail joins the window before it.
      if (to - end < kMinStretch) {
        out.emplace_back(w, to);
        break;
      }
      out.emplace_back(w, end);
    }
  };
  for (const Pair& p : runs) {
    if (p.a > at) add(at, p.a);
    at = p.a + 1;
  }
  add(at, size);
  return out;
}

}  // namespace

std::vector<AlignedWord> alignedWords(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book) {
  std::vector<Pair> runs = inRuns(Aligner(heard, book).run());
  std::optional<Locator> locator;
  for (int round = 0; round < kLocateRounds; ++round) {
    const auto stretches = uncovered(runs, static_cast<Pos>(heard.size()));
    if (stretches.empty()) break;
    if (!locator) locator.emplace(book);
    if (locator->empty()) break;
    std::vector<Pair> found;
    for (const auto& [a0, a1] : stretches) {
      const auto pairs = locator->align(heard, a0, a1);
      found.insert(found.end(), pairs.begin(), pairs.end());
    }
    if (found.empty()) break;
    // Stretches lie between runs, so the new pairs take no transcript word twice.
    const std::size_t before = runs.size();
    std::vector<Pair> merged(runs.size() + found.size());
    std::merge(runs.begin(), runs.end(), found.begin(), found.end(), merged.begin(),
               [](const Pair& x, const Pair& y) { return x.a < y.a; });
    runs = inRuns(merged);
    if (runs.size() == before) break;
  }
  std::vector<AlignedWord> out;
  out.reserve(runs.size());
  for (const Pair& p : runs) out.push_back({p.a, p.b});
  return out;
}

std::size_t alignedRunWords(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book) {
  return alignedWords(heard, book).size();
}

std::optional<double> matchRate(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book) {
  if (heard.empty()) return std::nullopt;
  const double rate = static_cast<double>(alignedRunWords(heard, book)) / static_cast<double>(heard.size());
  return std::round(rate * 1000) / 1000;
}

}  // namespace tv
