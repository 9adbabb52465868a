// The POSIX side of the surroundings seam: data folder rules, host name, browser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"
#include "support/deadline.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// Polls ready every 10 ms for up to 30 s; whether it came true.
template <class Ready>
bool within30s(Ready ready) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(DataFolderPosix, FollowsTheEnvironment) {
  using V = std::optional<std::string>;
  const struct {
    const char* name;
    V data, xdg, home, tmpdir;
    std::string want;
  } rows[] = {
      {"TAVRUNE_PC_DATA wins, taken as it is", "/d/x y", "/xdg", "/home/u", {}, "/d/x y"},
      {"TAVRUNE_PC_DATA relative", "rel/dir", "/xdg", "/home/u", {}, "rel/dir"},
      {"empty TAVRUNE_PC_DATA ignored", "", "/xdg", "/home/u", {}, "/xdg/Tavrune PC"},
      {"XDG_DATA_HOME", {}, "/xdg/ä", "/home/u", {}, "/xdg/ä/Tavrune PC"},
      {"relative XDG_DATA_HOME ignored", {}, "xdg", "/home/u", {}, "/home/u/.local/share/Tavrune PC"},
      {"empty XDG_DATA_HOME ignored", {}, "", "/home/u", {}, "/home/u/.local/share/Tavrune PC"},
      {"HOME", {}, {}, "/home/u", {}, "/home/u/.local/share/Tavrune PC"},
      {"nothing: temporary folder", {}, {}, {}, "/usr", "/usr/Tavrune PC"},
      {"empty HOME: temporary folder", {}, "", "", "/usr", "/usr/Tavrune PC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv data("TAVRUNE_PC_DATA", row.data), xdg("XDG_DATA_HOME", row.xdg), home("HOME", row.home),
        tmp("TMPDIR", row.tmpdir);
    EXPECT_EQ(pathToUtf8(dataFolder()), row.want);
  }
}

TEST(SystemPosix, HostNameIsTheKernels) {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string want;
  std::getline(in, want);
  EXPECT_FALSE(hostName().empty());
  EXPECT_EQ(hostName(), want);
}

TEST(SystemPosix, BrowserCommand) {
  const std::string url = "http://127.0.0.1:8766/?a=1&b='x y'";
  EXPECT_EQ(browserCommand(url), (std::vector<std::string>{"xdg-open", url}));
}

using OpenBrowserPosix = test::FolderTest;

TEST_F(OpenBrowserPosix, StartsXdgOpenWithoutWaiting) {
  // The stand-in waits on a FIFO that is only fed after openBrowser returned: were the call
  // waiting for it, the test would never get past it.
  const auto go = dir_ / "go";
  const auto got = dir_ / "got";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const auto script = dir_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nread line < '" << go.string() << "'\nprintf '%s' \"$1\" > '" << got.string()
                        << ".tmp'\nmv '" << got.string() << ".tmp' '" << got.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", dir_.string() + ":" + getEnv("PATH").value_or("/usr/bin:/bin"));

  // A descriptor without close-on-exec (as a listening socket may be) must not reach it.
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);

  const std::string url = "http://127.0.0.1:8766/?a=1&b='x y'";
  {
    tv::test::Deadline guard(30s, "openBrowser to return while its stand-in waits");
    openBrowser(url);
  }

  ::close(leak[1]);
  pollfd p{leak[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  ::close(leak[0]);

  // The FIFO opens for writing once the stand-in has opened it for reading.
  int fd = -1;
  ASSERT_TRUE(within30s([&] { return (fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
      << "xdg-open was not started";
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  ASSERT_TRUE(within30s([&] { return std::filesystem::exists(got); })) << "xdg-open did not finish";
  std::ifstream in(got);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), url);
}

TEST(OpenBrowserPosixMissing, MissingHandlerIsIgnored) {
  ScopedEnv path("PATH", "/nonexistent");
  openBrowser("http://127.0.0.1:8766/");
  // This process lives on, and what was forked to start the handler is reaped, not left as a
  // zombie of ours (this test starts no other child).
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child of openBrowser is left unreaped";
}

}  // namespace
}  // namespace tv::platform
