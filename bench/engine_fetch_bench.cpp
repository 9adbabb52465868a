// Download speed of the engine installer's fetch (stream to disk while hashing) over loopback,
// beside the curl program fetching the same file, alone and followed by openssl's SHA-256 of
// what it wrote (the two passes fetch does in one). The file is served by our content server.
// Run inside a private network namespace (see bench/README.md).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_file.h"
#include "installer/download.h"
#include "http/content.h"
#include "http/server.h"
#include "platform/digest.h"

namespace {

namespace fs = std::filesystem;
using tv::bench::folder;
using tv::bench::kFileSize;

struct Served {
  Served()
      : server(std::move(*tv::http::listen("127.0.0.1", 0)), [](tv::http::Request& req, tv::http::Response& res) {
          tv::http::serveFile(req, res, folder() / "file.bin", "application/octet-stream");
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/file.bin"; }
  tv::http::Server server;
};

void BM_Fetch(benchmark::State& state) {
  Served s;
  const std::string sha = tv::fileSha(folder() / "file.bin")->sha;
  for (auto _ : state) {
    if (!tv::fetch({}, s.url(), folder() / "download.part", sha, {})) return state.SkipWithError("fetch failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_Fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void runShell(benchmark::State& state, const std::string& command) {
  Served s;
  const std::string dest = (folder() / "curl.out").string();
  const std::string line = command == "curl" ? "curl -s -o " + dest + " " + s.url()
                                             : "curl -s -o " + dest + " " + s.url() + " && openssl dgst -sha256 " + dest +
                                                   " >/dev/null";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) return state.SkipWithError("the command failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileSize));
}

void BM_CurlProgram(benchmark::State& state) { runShell(state, "curl"); }
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlThenOpensslSha256(benchmark::State& state) { runShell(state, "curl+sha"); }
BENCHMARK(BM_CurlThenOpensslSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
}
