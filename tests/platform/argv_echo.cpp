// The child that the process runner's tests start. Its arguments are actions, done in order:
//   out:TEXT     write TEXT to standard output (escapes: \n \r \t \\ \xHH)
//   err:TEXT     the same on standard error
//   outfill:N    write N bytes "x" to standard output; errfill:N the same on standard error
//   sleep:MS     pause
//   forever      pause until killed
//   touch:PATH   create the file PATH (UTF-8)
//   stdin        write "stdin:N\n" with N the number of bytes standard input holds
//   exit:N       end with status N
//   args         write each later argument as UTF-8 in hexadecimal, one per line, and end
//   spawn        start another argv_echo with the later arguments (and the same standard
//                streams), and end without waiting for it
//   spawnwait    the same, but wait for it to end, and end with status 0
//   pid          write "pid:N\n" with N the id of this process
//   closestd     (POSIX) close the three standard streams; what "run" writes still goes where
//                standard output went
//   run          start another argv_echo with the later arguments through the process runner,
//                write each line of its output (both streams) to standard output, and end with
//                its status (or 97 if it could not start)
// Without an exit action it ends with status 0. Each write is flushed at once, so that the order
// of the two streams shows through a merged pipe.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
extern char** environ;
#endif

#include "base/paths.h"
#include "platform/process.h"

namespace {

// Where "run" writes: standard output, or a copy of it once "closestd" closed the streams.
std::FILE* runOutput = stdout;

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 'r') out.push_back('\r');
    else if (c == 't') out.push_back('\t');
    else if (c == 'x' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

void put(std::FILE* f, const std::string& data) {
  std::fwrite(data.data(), 1, data.size(), f);
  std::fflush(f);
}

void fill(std::FILE* f, std::size_t n) {
  const std::string chunk(65536, 'x');
  for (; n > 0;) {
    const std::size_t k = std::min(n, chunk.size());
    std::fwrite(chunk.data(), 1, k, f);
    n -= k;
  }
  std::fflush(f);
}

std::string selfPath() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return tv::platform::narrow(self);
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

unsigned long selfId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

int runSelf(std::vector<std::string> args) {
  tv::platform::ProcessSpec command;
  command.program = tv::pathFromUtf8(selfPath());
  command.args = std::move(args);
  command.mergeStderr = true;
  const auto status =
      tv::platform::runProcess(command, {}, [](std::string_view line) { put(runOutput, std::string(line) + "\n"); });
  return status ? *status : 97;
}

int spawnSelf(std::vector<std::string> args, bool wait) {
  const std::string self = selfPath();
  args.insert(args.begin(), self);
#ifdef _WIN32
  const std::wstring wself = tv::platform::widen(self);
  std::wstring line = tv::platform::commandLine(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wself.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 98;
  if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 98;
  if (wait) ::waitpid(pid, nullptr, 0);
#endif
  return 0;
}

int run(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto colon = a.find(':');
    const std::string verb = a.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : a.substr(colon + 1);
    if (verb == "out") put(stdout, unescape(value));
    else if (verb == "err") put(stderr, unescape(value));
    else if (verb == "outfill") fill(stdout, std::stoull(value));
    else if (verb == "errfill") fill(stderr, std::stoull(value));
    else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    else if (verb == "forever")
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    else if (verb == "touch") std::ofstream(tv::pathFromUtf8(value)) << "x";
    else if (verb == "stdin") {
      std::size_t n = 0;
      char buf[4096];
      for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, stdin)) > 0;) n += got;
      put(stdout, "stdin:" + std::to_string(n) + "\n");
    } else if (verb == "exit") return std::stoi(value);
    else if (verb == "args") {
      static const char* digits = "0123456789abcdef";
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        std::string hex;
        for (const char ch : args[j]) {
          const auto c = static_cast<unsigned char>(ch);
          hex.push_back(digits[c >> 4]);
          hex.push_back(digits[c & 15]);
        }
        put(stdout, hex + "\n");
      }
      return 0;
    } else if (verb == "spawn" || verb == "spawnwait") {
      return spawnSelf(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()),
                       verb == "spawnwait");
    } else if (verb == "pid") {
      put(stdout, "pid:" + std::to_string(selfId()) + "\n");
#ifndef _WIN32
    } else if (verb == "closestd") {
      runOutput = fdopen(dup(1), "w");
      for (int fd = 0; fd < 3; ++fd) close(fd);
#endif
    } else if (verb == "run") {
      return runSelf(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
    } else {
      put(stderr, "argv_echo: unknown action " + a + "\n");
      return 99;
    }
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// The wide entry point gets the arguments as the C runtime splits the UTF-16 command line: the
// parse the runner's quoting must survive.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int wn = static_cast<int>(wcslen(argv[i]));
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], wn, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], wn, s.data(), n, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
