// add of a 1 GiB pair: two file digests, the EPUB's metadata, two renames and one record save;
// the hashing dominates. Each iteration files the pair into a fresh library and then moves the
// files back (untimed). bench/add_bench.sh runs it beside `openssl dgst -sha256` of the same two
// files. Run alone: build/default/bench/add_bench (it then makes its own 1 GiB pair), or with
// TAVRUNE_BENCH_PAIR set to a folder holding book.epub and audio.m4b.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/add.h"
#include "library/library.h"

namespace {

namespace fs = std::filesystem;

struct Pair {
  fs::path scratch;  // ours, removed at the end
  fs::path ebook;
  fs::path audio;

  Pair() {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-add-bench-XXXXXX").string();
    scratch = mkdtemp(tmpl.data());
    if (const char* dir = std::getenv("TAVRUNE_BENCH_PAIR")) {
      ebook = fs::path(dir) / "book.epub";
      audio = fs::path(dir) / "audio.m4b";
      return;
    }
    ebook = scratch / "book.epub";
    audio = scratch / "audio.m4b";
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(audio, std::ios::binary);
    for (int i = 0; i < 1023; ++i) {
      for (auto& w : block) w = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    std::ofstream(ebook, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  ~Pair() { fs::remove_all(scratch); }
};

void BM_AddOneGiBPair(benchmark::State& state) {
  static Pair pair;
  const std::int64_t bytes = static_cast<std::int64_t>(fs::file_size(pair.ebook) + fs::file_size(pair.audio));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = pair.scratch / ("library" + std::to_string(round++));
    auto lib = *tv::openLibrary(root);
    state.ResumeTiming();

    const tv::AddResult got = tv::add(*lib, pair.ebook, pair.audio, 3600);

    state.PauseTiming();
    if (!got.ok()) {
      state.SkipWithError(got.status.error().text().c_str());
      break;
    }
    fs::rename(lib->bookPath(got.book), pair.ebook);
    fs::rename(lib->audioPath(got.book), pair.audio);
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes * state.iterations());
}
// TAVRUNE_BENCH_ITERATIONS sets the count (bench/add_bench.sh runs one at a time, alternated
// with openssl).
const auto* const kRegistered = benchmark::RegisterBenchmark("BM_AddOneGiBPair", BM_AddOneGiBPair)
                                    ->Unit(benchmark::kMillisecond)
                                    ->UseRealTime()
                                    ->Iterations(std::getenv("TAVRUNE_BENCH_ITERATIONS")
                                                     ? std::atoi(std::getenv("TAVRUNE_BENCH_ITERATIONS"))
                                                     : 5);

}  // namespace

BENCHMARK_MAIN();
