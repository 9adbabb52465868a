// The read-aloud text side of a whole book (overlayDocuments: every spine document marked twice,
// the alignment, the clips) beside the match rate of the same book and word list (the spine read
// once, the alignment) in the same run, at 37,500, 75,000, 150,000 and 300,000 words. The book is
// match_corpus.h's with a sentence end after every twelfth word; heard with every tenth word
// wrong. Run:
//   build/default/bench/overlay_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "match/match_rate.h"
#include "match_corpus.h"
#include "overlay/overlay.h"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  fs::path dir;
  std::vector<tv::TimedWord> heard;
};

struct Root {
  fs::path path;
  Root() {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Root() { fs::remove_all(path); }
};

const Corpus& corpus(std::size_t words) {
  static std::map<std::size_t, Corpus> made;
  static const Root root;
  auto [it, fresh] = made.try_emplace(words);
  if (fresh) {
    auto book = tv::bench::zipfWords(words, 1);
    const auto heard = tv::bench::heardWithEveryTenthWrong(book);
    for (std::size_t i = 11; i < book.size(); i += 12) book[i] += ".";
    it->second.dir = root.path / std::to_string(words);
    fs::create_directories(it->second.dir);
    tv::bench::writeEpub(it->second.dir / "book.epub", book);
    std::ofstream(it->second.dir / "words.json", std::ios::binary) << tv::bench::wordList(heard);
    for (std::size_t i = 0; i < heard.size(); ++i) it->second.heard.push_back({heard[i], static_cast<double>(i) * 0.31, static_cast<double>(i) * 0.31 + 0.27});
  }
  return it->second;
}

void BM_OverlayDocuments(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  // No counter: bench/gbench.sh reads CSV, where every benchmark of a program must have the same.
  for (auto _ : state) {
    std::size_t clips = 0;
    const auto st = tv::overlayDocuments(c.dir / "book.epub", c.heard, static_cast<double>(c.heard.size()) * 0.31 + 1, std::stop_token(),
                                         [&](tv::OverlaidDocument d) {
                                           clips += d.clips.size();
                                           return tv::Status();
                                         });
    if (!st || clips == 0) state.SkipWithError(st ? "no clips" : st.error().text().c_str());
    benchmark::DoNotOptimize(clips);
  }
}

void BM_BookMatchRate(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tv::bookMatchRate(c.dir / "book.epub", c.dir / "words.json"));
}

BENCHMARK(BM_OverlayDocuments)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookMatchRate)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
