// The alignment of what was heard with the book, over real English text (the licence texts
// every Debian system carries) changed the ways a speech engine and a wrong pairing change it.
#include "match/alignment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "match/reader_words.h"

namespace tv {
namespace {

using Words = std::vector<std::uint64_t>;

Words wordsOf(const std::string& text) {
  WordHashes w(std::size_t{1} << 30);
  w.add(text);
  return w.hashes();
}

Words licence(const std::string& name) {
  std::ifstream in("/usr/share/common-licenses/" + name);
  std::stringstream s;
  s << in.rdbuf();
  Words w = wordsOf(s.str());
  EXPECT_GT(w.size(), 900u) << name;
  return w;
}

Words letters(const std::string& spaced) { return wordsOf(spaced); }

// Every tenth word replaced by one that is in neither text.
Words everyTenthWrong(Words w) {
  std::mt19937_64 random(10);
  for (std::size_t i = 9; i < w.size(); i += 10) w[i] = random();
  return w;
}

// Every seventh word missed, and every 200 words a phrase of five heard four more times (the
// engine's hallucinated repeats).
Words droppedAndRepeated(const Words& w) {
  Words out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i % 7 != 6) out.push_back(w[i]);
    if (i % 200 == 199) {
      for (int r = 0; r < 4; ++r)
        out.insert(out.end(), w.begin() + static_cast<long>(i) - 4, w.begin() + static_cast<long>(i) + 1);
    }
  }
  return out;
}

Words concat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MatchRate, RealText) {
  const Words gpl = licence("GPL-3"), apache = licence("Apache-2.0"), artistic = licence("Artistic");
  const Words heardWithRepeats = droppedAndRepeated(gpl);
  // The repeats are words that were heard but are not in the book once more: 4 phrases of 5
  // words every 200 book words are the share not found.
  const double repeatShare =
      20.0 * (static_cast<double>(gpl.size()) / 200) / static_cast<double>(heardWithRepeats.size());
  struct Case {
    const char* name;
    Words heard, book;
    double low, high;
  } cases[] = {
      {"the same text", gpl, gpl, 1, 1},
      {"every tenth word heard wrong", everyTenthWrong(gpl), gpl, 0.85, 0.95},
      {"words dropped and repeats inserted", heardWithRepeats, gpl, 1 - repeatShare - 0.03, 1 - repeatShare + 0.01},
      {"front matter never read", gpl, concat(apache, gpl), 1, 1},
      {"only the middle of the book read", Words(gpl.begin() + 2000, gpl.begin() + 3000), gpl, 1, 1},
      {"read past the book's end", concat(gpl, artistic), gpl, 0.84, 0.86},
      {"another book: Apache heard, GPL in the ebook", apache, gpl, 0, 0.1},
      {"another book: Artistic heard, GPL in the ebook", artistic, gpl, 0, 0.1},
      {"another book, every tenth word wrong", everyTenthWrong(artistic), apache, 0, 0.1},
      {"the book's words in reverse order", Words(gpl.rbegin(), gpl.rend()), gpl, 0, 0.05},
      {"an empty book", gpl, {}, 0, 0},
      {"one word heard", Words(gpl.begin(), gpl.begin() + 1), gpl, 0, 0},
  };
  for (const auto& c : cases) {
    const auto rate = matchRate(c.heard, c.book);
    ASSERT_TRUE(rate) << c.name;
    EXPECT_GE(*rate, c.low) << c.name;
    EXPECT_LE(*rate, c.high) << c.name;
  }
}

// The text cut into `parts` chapters of equal length, put together in the order given.
Words chapters(const Words& w, std::size_t parts, const std::vector<std::size_t>& order) {
  Words out;
  const std::size_t len = w.size() / parts;
  for (std::size_t i : order) {
    const auto from = w.begin() + static_cast<long>(i * len);
    out.insert(out.end(), from, i + 1 == parts ? w.end() : from + static_cast<long>(len));
  }
  return out;
}

// Words drawn with Zipf frequencies from one 20,000-word vocabulary, as in natural text: another
// seed is another book in the same language, which shares with the first only what chance gives.
Words zipfBook(std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<double> cumulative(20000);
  double sum = 0;
  for (std::size_t r = 0; r < cumulative.size(); ++r) cumulative[r] = sum += 1.0 / static_cast<double>(r + 1);
  std::uniform_real_distribution<double> pick(0, sum);
  Words out(count);
  for (auto& w : out)
    w = static_cast<std::uint64_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick(random)) -
                                   cumulative.begin());
  return out;
}

// An edition with its chapters in another order, or parts of the audiobook played out of order:
// every heard word still stands in the book, wherever it lies there. Unrelated texts gain
// nothing from the search anywhere: their chance anchors agree on no place.
TEST(MatchRate, ChaptersInAnyOrder) {
  const Words gpl = licence("GPL-3"), apache = licence("Apache-2.0"), artistic = licence("Artistic");
  const Words mpl = licence("MPL-1.1");
  const Words library = concat(concat(apache, artistic), mpl);
  const std::vector<std::size_t> shuffled = {5, 2, 7, 0, 3, 6, 1, 4};
  std::vector<std::size_t> shuffled40(40);
  for (std::size_t i = 0; i < 40; ++i) shuffled40[i] = (i * 17) % 40;
  struct Case {
    const char* name;
    Words heard, book;
    double low, high;
  } cases[] = {
      {"prologue moved to the end", gpl, chapters(gpl, 8, {1, 2, 3, 4, 5, 6, 7, 0}), 0.99, 1},
      {"eight chapters shuffled", gpl, chapters(gpl, 8, shuffled), 0.98, 1},
      {"forty chapters reversed", gpl,
       chapters(gpl, 40,
                [] {
                  std::vector<std::size_t> o(40);
                  for (std::size_t i = 0; i < 40; ++i) o[i] = 39 - i;
                  return o;
                }()),
       0.95, 1},
      {"shuffled, every tenth word heard wrong", everyTenthWrong(gpl), chapters(gpl, 8, shuffled), 0.83, 0.95},
      {"shuffled parts heard, dropped words and repeats", droppedAndRepeated(chapters(gpl, 8, shuffled)), gpl, 0.8,
       0.95},
      {"another book: GPL heard, three other licences in the ebook", gpl, library, 0, 0.1},
      {"another book: Apache heard, shuffled GPL in the ebook", apache, chapters(gpl, 8, shuffled), 0, 0.1},
      {"another book: shuffled Artistic heard, MPL in the ebook", chapters(artistic, 8, shuffled), mpl, 0, 0.1},
      {"another book of the same language, 100,000 words", zipfBook(100000, 1), zipfBook(100000, 2), 0, 0.02},
      {"the same, shuffled", chapters(zipfBook(100000, 1), 40, shuffled40), zipfBook(100000, 2), 0, 0.02},
      {"another book, shuffled, every tenth word wrong", everyTenthWrong(chapters(mpl, 8, shuffled)), gpl, 0, 0.1},
  };
  for (const auto& c : cases) {
    const auto rate = matchRate(c.heard, c.book);
    ASSERT_TRUE(rate) << c.name;
    EXPECT_GE(*rate, c.low) << c.name;
    EXPECT_LE(*rate, c.high) << c.name;
  }
}

TEST(MatchRate, OnlyRunsOfThreeCount) {
  struct Case {
    const char* name;
    std::string heard, book;
    std::size_t want;
  } cases[] = {
      {"runs of two apart", "a b x c d y e f", "a b q c d r e f", 0},
      {"a run of three and one of two", "a b c x d e", "a b c y d e", 3},
      {"one run of five", "p a b c d e q", "a b c d e", 5},
      {"scattered common words", "the cat of the hill and", "the x of y the z hill w and", 0},
      {"a word heard three times breaks the run", "a b c c c d e", "a b c d e", 3},
      {"nothing in common", "a b c", "d e f", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(alignedRunWords(letters(c.heard), letters(c.book)), c.want) << c.name;
}

// Other scripts: Cyrillic has blanks; Japanese has none, so each run of letters is one word
// and an engine that cuts the runs elsewhere finds little. Low rates, never a fault.
TEST(MatchRate, OtherScripts) {
  const std::string russian =
      "\u0412 \u043d\u0430\u0447\u0430\u043b\u0435 \u0431\u044b\u043b\u043e \u0441\u043b\u043e\u0432\u043e, "
      "\u0438 \u0441\u043b\u043e\u0432\u043e \u0431\u044b\u043b\u043e \u0443 \u0411\u043e\u0433\u0430.";
  const std::string japanese =
      "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で泣いていた。";
  const std::string japaneseCut = "吾輩 は 猫 である 名前 は まだ 無い どこで 生れた か とんと 見当 が つかぬ";
  struct Case {
    const char* name;
    std::string heard, book;
    double want;
  } cases[] = {
      {"Cyrillic heard, Cyrillic book", russian, russian, 1},
      {"Cyrillic heard in capitals", "\u0412 \u041d\u0410\u0427\u0410\u041b\u0415 \u0411\u042b\u041b\u041e", russian,
       1},
      {"English heard, Cyrillic book", "in the beginning was the word", russian, 0},
      {"Japanese heard in the book's runs", japanese, japanese, 1},
      {"Japanese heard cut into other runs", japaneseCut, japanese, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(matchRate(letters(c.heard), letters(c.book)), c.want) << c.name;
}

TEST(MatchRate, RoundedToThreeDecimalsAndUnsetWhenNothingWasHeard) {
  EXPECT_FALSE(matchRate({}, letters("a b c")));
  // 3 of 7 heard words: 0.428571... is stored as 0.429.
  EXPECT_EQ(matchRate(letters("a b c x y z w"), letters("a b c")), 0.429);
}

// Texts that defeat the anchors (no word or trigram occurs once) still finish at once, aligned
// by what the ends have in common: no gap ever grows into a quadratic table.
TEST(MatchRate, DegenerateTextsStayCheap) {
  const Words same(300000, 7), half(150000, 7);
  EXPECT_EQ(matchRate(same, same), 1);
  EXPECT_EQ(matchRate(same, half), 0.5);
  std::mt19937_64 random(3);
  Words two(400000), other(400000);
  for (auto& w : two) w = random() % 2;
  for (auto& w : other) w = random() % 2;
  const auto rate = matchRate(two, other);
  ASSERT_TRUE(rate);
  EXPECT_LE(*rate, 0.01);
}

}  // namespace
}  // namespace tv
