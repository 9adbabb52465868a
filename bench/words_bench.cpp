// Reading a speech-tool transcript of 20,000 words and writing the word list, the work done per
// book beside the engine's own run; the reference is nlohmann/json parsing the same transcript
// into its document (what parseWhisper does before it picks the words out).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "transcribe/whisper.h"
#include "transcribe/words.h"

namespace {

// A transcript in the tool's own tab-indented form, one word per segment.
std::string transcript(int words) {
  std::string s = "{\n\t\"systeminfo\": \"AVX = 1\",\n\t\"transcription\": [\n";
  for (int i = 0; i < words; ++i) {
    const std::string from = std::to_string(i * 310), to = std::to_string(i * 310 + 270);
    s += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"00:00:00,000\",\n\t\t\t\t\"to\": "
         "\"00:00:00,000\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + from +
         ",\n\t\t\t\t\"to\": " + to + "\n\t\t\t},\n\t\t\t\"text\": \" word" + std::to_string(i % 97) +
         (i % 13 == 0 ? "," : "") + "\"\n\t\t}" + (i + 1 < words ? ",\n" : "\n");
  }
  return s + "\t]\n}\n";
}

void BM_ParseWhisper(benchmark::State& state) {
  const std::string doc = transcript(20000);
  for (auto _ : state) benchmark::DoNotOptimize(tv::parseWhisper(doc, 2400));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseWhisper)->Unit(benchmark::kMillisecond);

void BM_JsonParseReference(benchmark::State& state) {
  const std::string doc = transcript(20000);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_JsonParseReference)->Unit(benchmark::kMillisecond);

void BM_FormatWords(benchmark::State& state) {
  const auto words = tv::parseWhisper(transcript(20000), 2400).value();
  for (auto _ : state) benchmark::DoNotOptimize(tv::formatWords(words));
}
BENCHMARK(BM_FormatWords)->Unit(benchmark::kMillisecond);

void BM_ParseWhisperAndFormatWords(benchmark::State& state) {
  const std::string doc = transcript(20000);
  for (auto _ : state) benchmark::DoNotOptimize(tv::formatWords(tv::parseWhisper(doc, 2400).value()));
}
BENCHMARK(BM_ParseWhisperAndFormatWords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
