// The whole transcribe of one audio file, with the engine named by the environment (the fake
// speech tool answering at once, in bench/transcribe.sh; the real one with a generated model, in
// bench/whisper.sh). Run by those scripts, which time the bare commands of the same chunks
// beside it.
//   TV_BENCH_AUDIO   the audio file        TV_BENCH_LENGTH  its length in seconds
//   TV_BENCH_WHISPER the speech tool       TV_BENCH_FFMPEG  FFmpeg (default: ffmpeg on PATH)
//   TV_BENCH_WORK    a scratch folder    TV_BENCH_MODEL   the speech model (default: a dummy file)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "platform/path_lookup.h"
#include "transcribe/transcribe.h"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void BM_TranscribeWholeBook(benchmark::State& state) {
  const std::string audio = env("TV_BENCH_AUDIO"), work = env("TV_BENCH_WORK");
  if (audio.empty() || work.empty() || env("TV_BENCH_WHISPER").empty()) {
    state.SkipWithError("set TV_BENCH_AUDIO, TV_BENCH_WORK and TV_BENCH_WHISPER (bench/transcribe.sh)");
    return;
  }
  const double length = std::stod(env("TV_BENCH_LENGTH", "0"));
  const std::filesystem::path dir(work);
  tv::Engine engine{env("TV_BENCH_WHISPER"),
                    env("TV_BENCH_FFMPEG", tv::platform::findOnPath("ffmpeg").c_str()),
                    env("TV_BENCH_MODEL", (dir / "model.bin").c_str())};
  std::filesystem::create_directories(dir);
  if (env("TV_BENCH_MODEL").empty()) std::ofstream(engine.model) << "model";
  for (auto _ : state) {
    auto st = tv::transcribe(engine, {}, {}, length, audio, dir / "work", dir / "words.json");
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.counters["chunks"] = static_cast<double>(tv::chunkCount(length));
}
BENCHMARK(BM_TranscribeWholeBook)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
