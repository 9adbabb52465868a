#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/paths.h"
#include "platform/path_lookup.h"
#include "platform/system.h"

namespace tv::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
std::string nonEmptyEnv(const std::string& name) { return getEnv(name).value_or(""); }
}  // namespace

std::filesystem::path dataFolder() {
  if (auto v = nonEmptyEnv("TAVRUNE_PC_DATA"); !v.empty()) return pathFromUtf8(v);
  const auto name = pathFromUtf8("Tavrune PC");
  if (auto xdg = nonEmptyEnv("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    return pathFromUtf8(xdg) / name;
  }
  if (auto home = nonEmptyEnv("HOME"); !home.empty()) {
    return pathFromUtf8(home) / ".local" / "share" / name;
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / name;
}

std::string_view systemName() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

std::string hostName() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return "";
  buf[sizeof buf - 1] = '\0';
  return buf;
}

std::vector<std::string> browserCommand(const std::string& url) {
#ifdef __APPLE__
  return {"open", url};
#else
  return {"xdg-open", url};
#endif
}

namespace {

// Starts command (its program found on PATH unless it holds a "/") as a detached process and
// does not wait for it; a failure is ignored.
void startDetached(const std::vector<std::string>& command) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
  const long maxFd = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;
#endif

  // Fork twice so the browser's launcher is re-parented and never left as our zombie.
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setsid();
    // The browser may outlive this process: it must not keep any of its descriptors (the
    // control port's listening socket above all) open.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    closefrom(3);
#else
    for (long fd = 3; fd < maxFd; ++fd) close(static_cast<int>(fd));
#endif
    if (fork() == 0) {
      execvp(argv[0], argv.data());
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void openBrowser(const std::string& url) { startDetached(browserCommand(url)); }

Status openFolder(const std::filesystem::path& folder) {
#ifdef __APPLE__
  const std::string opener = "open";
#else
  const std::string opener = "xdg-open";
#endif
  // By its full path: the child's search of PATH must not find another program than this one.
  const std::filesystem::path program = findOnPath(opener);
  if (program.empty()) return fail("there is no " + opener + " on this system to open folders with");
  startDetached({pathToUtf8(program), pathToUtf8(folder)});
  return {};
}

void holdRunningSign() {}

}  // namespace tv::platform
