// Download throughput of the content server over loopback, beside two references in the same
// run: nginx serving the same file (a plain static file server, when installed), and a bare
// TCP copy of the same bytes from memory through a 64 KB buffer (the ceiling of our design).
// Run inside a private network namespace (see bench/README.md).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_file.h"
#include "http/content.h"
#include "http/server.h"

namespace {

namespace fs = std::filesystem;
using tv::bench::folder;
using tv::bench::kFileSize;

// Retries until the connect succeeds, yielding between tries, so a server that is still starting
// is waited for. There is no time limit: something must come to listen on the port.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::this_thread::yield();
  return fd;
}

// GETs path and reads to the end of the connection; returns the bytes received.
std::size_t download(std::uint16_t port, const char* path) {
  const int fd = connectTo(port);
  // "Connection: close" has the server end the connection after the response, and that end is what
  // stops the recv loop below.
  const std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Kept between calls so that its allocation is not timed again in each iteration.
  static thread_local std::vector<char> buf(256 * 1024);
  std::size_t total = 0;
  // recv gives 0 at the end of the stream and -1 on an error; both end the loop. Response headers
  // count towards the total.
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

void BM_ContentServer(benchmark::State& state) {
  auto l = tv::http::listen("127.0.0.1", 0);
  const fs::path file = folder() / "file.bin";
  // The handler holds file by reference, so file is declared before the server and outlives it.
  tv::http::Server server(std::move(*l), [&](tv::http::Request& req, tv::http::Response& res) {
    tv::http::serveFile(req, res, file, "application/octet-stream");
  });
  std::size_t bytes = 0;
  for (auto _ : state) bytes += download(server.port(), "/file.bin");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Wall time, because much of the work is done outside the benchmark's own thread.
BENCHMARK(BM_ContentServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_Nginx(benchmark::State& state) {
  const std::string nginx = TV_NGINX;
  if (nginx.empty()) return state.SkipWithError("nginx is not installed (scripts/setup test installs it)");
  std::uint16_t port = 0;
  {
    // Port 0 lets the kernel pick a free port; the block ends the probe before nginx has to bind
    // that number.
    auto probe = tv::http::listen("127.0.0.1", 0);
    port = probe->port();
  }
  const fs::path dir = folder();
  // With "daemon off" nginx stays the forked child, so the pid below is the one to signal and wait
  // for. The temporary stream closes at the end of the statement, so the file is complete before
  // the fork.
  std::ofstream(dir / "nginx.conf") << "daemon off; master_process off; error_log " << (dir / "error.log").string()
                                    << "; pid " << (dir / "nginx.pid").string() << ";\n"
                                    << "events {}\nhttp { access_log off; sendfile on; server { listen 127.0.0.1:"
                                    << port << "; root " << dir.string() << "; } }\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(nginx.c_str(), "nginx", "-q", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), nullptr);
    ::_exit(127);
  }
  std::size_t bytes = 0;
  // The first connect may come before nginx listens; connectTo's retries cover that.
  for (auto _ : state) bytes += download(port, "/file.bin");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Nginx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TcpCopyCeiling(benchmark::State& state) {
  // A server of raw bytes: each connection gets kFileSize bytes from memory, 64 KB at a time.
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(lfd, 16);
  // The bind left the port at 0, so the one the kernel chose is read back here.
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::uint16_t port = ntohs(sa.sin_port);
  // The writer accepts one connection per iteration, 20 as registered, so its loop ends and the
  // join returns.
  const std::size_t rounds = static_cast<std::size_t>(state.max_iterations);
  std::thread writer([&] {
    std::vector<char> chunk(64 * 1024, 'x');
    for (std::size_t r = 0; r < rounds; ++r) {
      const int c = ::accept(lfd, nullptr, nullptr);
      // The request is read and dropped: closing a socket with unread input can reset the
      // connection and lose data still on its way.
      char req[512];
      (void)::recv(c, req, sizeof req, 0);
      // 256 MiB in 64 KiB chunks is 4,096 sends.
      for (std::size_t sent = 0; sent < kFileSize; sent += chunk.size()) {
        if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
      ::close(c);
    }
  });
  std::size_t bytes = 0;
  for (auto _ : state) bytes += download(port, "/");
  // Joined before lfd is closed, as the thread uses lfd and rounds by reference.
  writer.join();
  ::close(lfd);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TcpCopyCeiling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the folder can be removed after the last
// benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
}
