// Peak memory of one match rate, measured in a process of its own so that making the files
// does not count: `match_peak make DIR BOOK_WORDS HEARD_WORDS` writes DIR/book.epub and
// DIR/words.json (heard: the book with every tenth word wrong, repeated as needed), then
// `match_peak rate DIR` prints the rate, the time it took and the process's peak resident
// memory (VmHWM). bench/match_peak.sh runs both for the sizes in bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "match/match_rate.h"
#include "match_corpus.h"

namespace {

std::string peakMemory() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "make" && argc == 5) {
    const std::filesystem::path dir = argv[2];
    const auto book = tv::bench::zipfWords(std::strtoull(argv[3], nullptr, 10), 1);
    auto heard = tv::bench::heardWithEveryTenthWrong(book);
    const std::size_t want = std::strtoull(argv[4], nullptr, 10);
    // The transcript read again from its start until it is long enough (indexes, not iterators:
    // a vector may not insert a range of itself).
    const std::size_t once = heard.size();
    heard.reserve(want);
    for (std::size_t i = 0; once != 0 && heard.size() < want; ++i) heard.push_back(heard[i % once]);
    heard.resize(want);
    std::filesystem::create_directories(dir);
    tv::bench::writeEpub(dir / "book.epub", book);
    std::ofstream(dir / "words.json", std::ios::binary) << tv::bench::wordList(heard);
    return 0;
  }
  if (mode == "rate" && argc == 3) {
    const std::filesystem::path dir = argv[2];
    const auto start = std::chrono::steady_clock::now();
    const auto rate = tv::bookMatchRate(dir / "book.epub", dir / "words.json");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("rate %.3f  time %lld ms  peak%s\n", rate.value_or(-1), static_cast<long long>(ms.count()),
                peakMemory().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: match_peak make DIR BOOK_WORDS HEARD_WORDS | match_peak rate DIR\n");
  return 2;
}
