// The state document's build at 10,000 books (bench_book.h's records, 50 of them on the board,
// one transcribing): after a progress report of that sync (what a sync costs every poll), after
// a record change of one book, the first build (every view written), the answer when nothing
// changed, and the change answer of a page's poll. No counters: bench/gbench.sh reads CSV, which
// wants the same columns for every benchmark. Each iteration is one
// change and the build that follows it, as "GET /api/state" makes it.
// Run: build/default/bench/state_build_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "bench_book.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBooks = 10000;
constexpr int kJobs = 50;

struct Fixture {
  fs::path root;
  std::shared_ptr<tv::Library> lib;
  std::unique_ptr<tv::App> app;
  std::vector<std::string> waiting;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-bench-XXXXXX").string();
    root = fs::path(mkdtemp(tmpl.data()));
    lib = *tv::openLibrary(root / "library");
    for (int i = 0; i < kBooks; ++i) {
      const tv::Book b = tv::bench::benchBook(i);
      (void)lib->save(b);
      if (b.wordsSha.empty() && b.error.empty()) waiting.push_back(b.pairId);
    }
    app = std::make_unique<tv::App>(tv::App::Parts{root, root / "engine", lib,
                                                   std::make_shared<tv::Sharer>(lib, "BENCH-PC"),
                                                   std::make_shared<tv::Phones>(), tv::Engine{}});
    for (int i = 1; i < kJobs; ++i) app->board().setBook(waiting[static_cast<std::size_t>(i)], tv::JobStatus{});
    report(0);
  }
  ~Fixture() {
    app.reset();
    lib.reset();
    fs::remove_all(root);
  }
  void report(int n) {
    app->board().setBook(waiting[0], tv::JobStatus{tv::JobState::kTranscribing, (n % 1000) / 1000.0,
                                                   "About 1 h 12 min left", ""});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildAfterABoardChange(benchmark::State& state) {
  Fixture& f = fixture();
  (void)f.app->stateAnswer();
  int n = 0;
  for (auto _ : state) {
    f.report(++n);
    benchmark::DoNotOptimize(f.app->stateAnswer());
  }
}
BENCHMARK(BM_BuildAfterABoardChange)->Unit(benchmark::kMillisecond);

// The record is saved to the disk too (meta.json written and flushed), which is most of it.
void BM_BuildAfterARecordChange(benchmark::State& state) {
  Fixture& f = fixture();
  tv::Book b = *f.lib->get(f.waiting[1]);
  int n = 0;
  for (auto _ : state) {
    b.durationSec = 100 + ++n;
    (void)f.lib->save(b);
    benchmark::DoNotOptimize(f.app->stateAnswer());
  }
}
BENCHMARK(BM_BuildAfterARecordChange)->Unit(benchmark::kMillisecond);

// The first build of an App: every view written, as every build was before views were kept.
void BM_FirstBuild(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<tv::App>(tv::App::Parts{f.root, f.root / "engine", f.lib,
                                                        std::make_shared<tv::Sharer>(f.lib, "BENCH-PC"),
                                                        std::make_shared<tv::Phones>(), tv::Engine{}});
    state.ResumeTiming();
    benchmark::DoNotOptimize(app->stateAnswer());
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond);

void BM_AnswerWhenNothingChanged(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.app->stateAnswer());
}
BENCHMARK(BM_AnswerWhenNothingChanged)->Unit(benchmark::kMicrosecond);

// A page's poll during a sync: what changed since the document it holds.
void BM_ChangesSinceTheLastPoll(benchmark::State& state) {
  Fixture& f = fixture();
  std::string tag = f.app->stateAnswer().etag;
  int n = 0;
  for (auto _ : state) {
    f.report(++n);
    tag = f.app->stateChanges(tag).etag;
  }
}
BENCHMARK(BM_ChangesSinceTheLastPoll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
