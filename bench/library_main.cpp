// Fills a library folder for the start-up benchmark, and times openLibrary of it alone.
//
//   library_main fill LIBDIR BOOKS   files BOOKS records (those of bench_book.h) under LIBDIR
//   library_main open LIBDIR RUNS    opens LIBDIR RUNS times; prints "BOOKS MEDIAN_MS"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_book.h"
#include "library/library.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: library_main fill|open LIBDIR COUNT\n";
    return 2;
  }
  const std::string mode = argv[1];
  const int count = std::stoi(argv[3]);
  if (mode == "fill") {
    auto lib = tv::openLibrary(argv[2]);
    if (!lib) {
      std::cerr << lib.error().text() << "\n";
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      if (auto st = (*lib)->save(tv::bench::benchBook(i)); !st) {
        std::cerr << st.error().text() << "\n";
        return 1;
      }
    }
    return 0;
  }
  std::vector<double> ms;
  std::size_t books = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto lib = tv::openLibrary(argv[2]);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!lib) {
      std::cerr << lib.error().text() << "\n";
      return 1;
    }
    books = (*lib)->list().size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu %.1f\n", books, ms[ms.size() / 2]);
  return 0;
}
