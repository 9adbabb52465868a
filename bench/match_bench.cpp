// The match rate of a whole book (ebook text read and normalised, word list streamed, alignment)
// beside parseWhisper reading the speech tool's transcript of the same number of words, at
// 37,500, 75,000, 150,000 and 300,000 words. Run:
//   build/default/bench/match_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "match/alignment.h"
#include "match/match_rate.h"
#include "match/reader_words.h"
#include "match_corpus.h"
#include "transcribe/whisper.h"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  fs::path dir;
  std::string transcript;
};

struct Root {
  fs::path path;
  Root() {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Root() { fs::remove_all(path); }
};

// One corpus per size, made once and kept for the run.
const Corpus& corpus(std::size_t words) {
  static std::map<std::size_t, Corpus> made;
  static const Root rootDir;
  const fs::path& root = rootDir.path;
  auto [it, fresh] = made.try_emplace(words);
  if (fresh) {
    const auto book = tv::bench::zipfWords(words, 1);
    const auto heard = tv::bench::heardWithEveryTenthWrong(book);
    it->second.dir = root / std::to_string(words);
    fs::create_directories(it->second.dir);
    tv::bench::writeEpub(it->second.dir / "book.epub", book);
    std::ofstream(it->second.dir / "words.json", std::ios::binary) << tv::bench::wordList(heard);
    it->second.transcript = tv::bench::transcript(heard);
  }
  return it->second;
}

void BM_BookMatchRate(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  double rate = 0;
  for (auto _ : state) rate = tv::bookMatchRate(c.dir / "book.epub", c.dir / "words.json").value_or(-1);
  state.counters["rate"] = rate;
}

// The alignment alone, on words already normalised and hashed.
void BM_Alignment(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto book = tv::bench::zipfWords(n, 1);
  tv::WordHashes b(n), h(n);
  for (const auto& w : book) b.add(w);
  for (const auto& w : tv::bench::heardWithEveryTenthWrong(book)) h.add(w);
  for (auto _ : state) benchmark::DoNotOptimize(tv::matchRate(h.hashes(), b.hashes()));
}

// Another book in the same language: few anchors, so the gaps are aligned again and again.
void BM_AlignmentOtherBook(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tv::WordHashes b(n), h(n);
  for (const auto& w : tv::bench::zipfWords(n, 1)) b.add(w);
  for (const auto& w : tv::bench::zipfWords(n, 2)) h.add(w);
  double rate = 0;
  for (auto _ : state) rate = tv::matchRate(h.hashes(), b.hashes()).value_or(-1);
  state.counters["rate"] = rate;
}

void BM_ParseWhisper(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tv::parseWhisper(c.transcript, 0));
}

BENCHMARK(BM_BookMatchRate)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alignment)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignmentOtherBook)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWhisper)->Arg(37500)->Arg(75000)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
