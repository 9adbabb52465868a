// openLibrary of a library of 10,000 books, list of it, and the JSON writer on a 100,000-word
// list; beside references in the same run: reading every record's file whole (the bytes
// openLibrary reads, with nothing parsed) and nlohmann/json writing the same list from its own
// document. Run: build/default/bench/library_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/json_writer.h"
#include "library/library.h"
#include "platform/digest.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "tavrune-bench-XXXXXX").string();
    root = fs::path(mkdtemp(tmpl.data())) / "library";
    auto lib = *tv::openLibrary(root);
    for (int i = 0; i < 10000; ++i) {
      tv::Book b;
      b.title = "Book number " + std::to_string((i * 7919) % 10000) + " of the collection";
      b.author = "Author " + std::to_string(i % 97);
      b.bookSha = tv::sha256Hex("book" + std::to_string(i));
      b.audioSha = tv::sha256Hex("audio" + std::to_string(i));
      b.pairId = tv::pairId(b.bookSha, b.audioSha);
      b.bookName = "book.epub";
      b.audioName = "audio.m4b";
      b.bookBytes = 1 << 20;
      b.audioBytes = 400 << 20;
      b.durationSec = 36000.25 + i;
      (void)lib->save(b);
    }
  }
  ~Fixture() { fs::remove_all(root.parent_path()); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenLibrary10k(benchmark::State& state) {
  const auto& root = fixture().root;
  for (auto _ : state) benchmark::DoNotOptimize(tv::openLibrary(root));
}
BENCHMARK(BM_OpenLibrary10k)->Unit(benchmark::kMillisecond);

// The reference: every pair folder listed and its meta.json read whole.
void BM_ReadRecordsReference10k(benchmark::State& state) {
  const auto& root = fixture().root;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& dir : fs::directory_iterator(root)) {
      std::ifstream in(dir.path() / "meta.json", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      bytes += text.str().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadRecordsReference10k)->Unit(benchmark::kMillisecond);

void BM_List10k(benchmark::State& state) {
  auto lib = *tv::openLibrary(fixture().root);
  for (auto _ : state) benchmark::DoNotOptimize(lib->list());
}
BENCHMARK(BM_List10k)->Unit(benchmark::kMillisecond);

std::vector<std::pair<std::string, double>> wordList() {
  std::vector<std::pair<std::string, double>> words;
  for (int i = 0; i < 100000; ++i) words.emplace_back(i % 13 == 0 ? "“Call" : "whale,", i * 0.37);
  return words;
}

void BM_WriteWordList100k(benchmark::State& state) {
  const auto words = wordList();
  std::size_t bytes = 0;
  for (auto _ : state) {
    tv::JsonWriter w;
    w.beginArray();
    for (const auto& [text, start] : words) {
      w.beginObject().key("text").string(text).key("start").number(start).key("end").number(start + 0.31).endObject();
    }
    w.endArray();
    bytes = w.str().size();
    benchmark::DoNotOptimize(w.take());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteWordList100k)->Unit(benchmark::kMillisecond);

// The reference: nlohmann/json's dump of the same list, its document built before the clock.
void BM_DumpWordListReference100k(benchmark::State& state) {
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& [text, start] : wordList()) doc.push_back({{"text", text}, {"start", start}, {"end", start + 0.31}});
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_DumpWordListReference100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
