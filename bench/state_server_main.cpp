// The control API over a large library, for bench/state_latency.sh and state_memory.sh: an App
// over LIBDIR filled with BOOKS book records (a third synced, a few failed), JOBS of them on the
// job board (one transcribing, the rest waiting, as when the engine works through a queue),
// served on 127.0.0.1 at a port of the system's choice by the program's own HTTP server and
// routes, and nothing else, so that its memory is the program's.
//
// With TV_BENCH_BOARD_HZ set (say 6), the transcribing job reports progress that many times a
// second, as a sync with a fast speech tool does, so that every poll may find a new document;
// for TV_BENCH_BOARD_SECONDS seconds when that is set, then the board stays still.
// The allocator is bounded at start as the program's own main does, unless
// TV_BENCH_DEFAULT_ALLOCATOR is set (to measure what the bound is worth).
//
// Prints "PORT STATE_BYTES" once serving, then serves until it is killed.
//
//   state_server_main LIBDIR [BOOKS [JOBS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/app.h"
#include "bench_book.h"
#include "app/control_json.h"
#include "app/routes.h"
#include "http/server.h"
#include "library/library.h"
#include "platform/allocator.h"
#include "share/phones.h"
#include "share/sharer.h"

int main(int argc, char** argv) {
  if (!std::getenv("TV_BENCH_DEFAULT_ALLOCATOR")) tv::platform::boundAllocator();
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: state_server_main LIBDIR [BOOKS [JOBS]]\n";
    return 2;
  }
  const int books = argc > 2 ? std::stoi(argv[2]) : 1000;
  const int jobs = argc > 3 ? std::stoi(argv[3]) : 50;
  auto lib = tv::openLibrary(argv[1]);
  if (!lib) {
    std::cerr << lib.error().text() << "\n";
    return 1;
  }
  std::vector<std::string> waiting;
  for (int i = 0; i < books; ++i) {
    const tv::Book b = tv::bench::benchBook(i);
    if (auto st = (*lib)->save(b); !st) {
      std::cerr << st.error().text() << "\n";
      return 1;
    }
    if (b.wordsSha.empty() && b.error.empty()) waiting.push_back(b.pairId);
  }

  auto sharer = std::make_shared<tv::Sharer>(*lib, "BENCH-PC");
  if (auto st = sharer->start(); !st) {
    std::cerr << st.error().text() << "\n";
    return 1;
  }
  // Ready() looks at three files that exist, as with an installed engine.
  const std::filesystem::path self = argv[0];
  tv::App app(tv::App::Parts{argv[1], self.parent_path(), *lib, sharer, std::make_shared<tv::Phones>(),
                             tv::Engine{self, self, self}});
  for (int i = 0; i < jobs && i < static_cast<int>(waiting.size()); ++i) {
    if (i == 0) {
      app.board().setBook(waiting[0], tv::JobStatus{tv::JobState::kTranscribing, 0.4231, "About 1 h 12 min left", ""});
    } else {
      app.board().setBook(waiting[static_cast<std::size_t>(i)], tv::JobStatus{tv::JobState::kWaiting, 0, "", ""});
    }
  }

  const std::size_t stateBytes = app.stateDocument().size() + 1;
  std::jthread reports;
  if (const char* hz = std::getenv("TV_BENCH_BOARD_HZ"); hz && !waiting.empty() && jobs > 0) {
    const auto every = std::chrono::microseconds(1'000'000 / std::max(1, std::atoi(hz)));
    const char* seconds = std::getenv("TV_BENCH_BOARD_SECONDS");
    const auto until = seconds ? std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds))
                               : std::chrono::steady_clock::time_point::max();
    reports = std::jthread([&app, key = waiting[0], every, until](std::stop_token stop) {
      for (int n = 0; !stop.stop_requested() && std::chrono::steady_clock::now() < until; ++n) {
        std::this_thread::sleep_for(every);
        app.board().setBook(key, tv::JobStatus{tv::JobState::kTranscribing, (n % 1000) / 1000.0,
                                               "About 1 h 12 min left", ""});
      }
    });
  }
  const tv::http::Handler api = tv::routes(app);
  auto listener = tv::http::listen("127.0.0.1", 0);
  if (!listener) {
    std::cerr << listener.error().text() << "\n";
    return 1;
  }
  std::cout << listener->port() << " " << stateBytes << std::endl;
  auto served = tv::http::serve(std::move(*listener), api);
  std::cerr << (served ? "the server stopped" : served.error().text()) << "\n";
  return 1;
}
