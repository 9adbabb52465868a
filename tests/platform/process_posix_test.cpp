// The POSIX-only behaviour of the process runner: process groups, signals.
#include <gtest/gtest.h>

#include <signal.h>

#include "support.h"

namespace tv::platform {
namespace {

Result<int> runShell(const std::string& script, std::stop_source* source = nullptr,
                     std::vector<std::string>* lines = nullptr) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  return runProcess(spec, source ? source->get_token() : std::stop_token{}, [&](std::string_view l) {
    if (lines) lines->emplace_back(l);
    if (source) source->request_stop();
  });
}

TEST(RunProcessPosix, CancelAlsoKillsWhatTheChildStarted) {
  // The shell's own child holds the output pipe too; were only the shell killed, the end of
  // output would never come.
  std::stop_source source;
  std::vector<std::string> lines;
  const auto status = runShell("echo ready; sleep 100000; echo never", &source, &lines);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 128 + SIGKILL);
  EXPECT_EQ(lines, std::vector<std::string>{"ready"});
}

TEST(RunProcessPosix, SignalDeathGivesNonZeroStatus) {
  const auto status = runShell("kill -TERM $$");
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 128 + SIGTERM);
}

TEST(RunProcessPosix, ChildGetsDefaultSignalHandling) {
  // A process that ignores SIGPIPE (as servers do) must not hand that on: a tool writing into a
  // closed pipe should end, not spin on EPIPE.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  std::vector<std::string> lines;
  const auto status = runShell("grep SigIgn /proc/self/status", nullptr, &lines);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  ASSERT_EQ(lines.size(), 1u);
  const unsigned long long mask = std::stoull(lines[0].substr(lines[0].find_first_not_of("SigIgn:\t ")), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << lines[0];
}

}  // namespace
}  // namespace tv::platform
