// The POSIX-only behaviour of the process runner: process groups, signals, and on Linux the
// death of the child with the process that started it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support.h"
#include "support/deadline.h"
#include "support/wait_for.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;
using tv::test::Deadline;

Result<int> runShell(const std::string& script, std::stop_source* source = nullptr,
                     std::vector<std::string>* lines = nullptr) {
  ProcessSpec command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return runProcess(command, source ? source->get_token() : std::stop_token{}, [&](std::string_view l) {
    if (lines) lines->emplace_back(l);
    if (source) source->request_stop();
  });
}

TEST(RunProcessPosix, CancelAlsoKillsWhatTheChildStarted) {
  // The shell's own child holds the output pipe too; were only the shell killed, the end of
  // output would never come.
  Deadline guard(30s, "the cancelled run to end (the shell's sleep holds the output pipe)");
  std::stop_source source;
  std::vector<std::string> lines;
  const auto status = runShell("echo ready; sleep 100000; echo never", &source, &lines);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 128 + SIGKILL);
  EXPECT_EQ(lines, std::vector<std::string>{"ready"});
}

TEST(RunProcessPosix, EndsWhenTheChildEndsWhateverItLeftRunning) {
  // The shell leaves a sleep behind that holds both output pipes; the run must end with the
  // shell, and the sleep with it.
  Deadline guard(60s, "the run to end with its child (a grandchild holds the output pipes)");
  std::vector<std::string> lines;
  const auto status = runShell("sleep 100000 & echo $!; exit 3", nullptr, &lines);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 3);
  ASSERT_EQ(lines.size(), 1u);
  const std::string stat = "/proc/" + lines[0] + "/stat";
  // Gone, or a zombie left for its new parent to reap.
  EXPECT_TRUE(tv::test::waitFor([&] {
    std::ifstream in(stat);
    std::string pid, name, state;
    return !(in >> pid >> name >> state) || state == "Z";
  })) << "the grandchild "
      << lines[0] << " still runs";
}

TEST(RunProcessPosix, SignalDeathGivesNonZeroStatus) {
  const auto status = runShell("kill -TERM $$");
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 128 + SIGTERM);
}

TEST(RunProcessPosix, ChildGetsDefaultSignalHandling) {
  // A process that ignores SIGPIPE (as servers do) must not hand that on: a tool writing into a
  // closed pipe should end, not spin on EPIPE.
  struct sigaction ignore {
  }, old{};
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

// A program started with its standard streams closed hands out their numbers to the pipes and
// the null device it makes for the child; the child must still get each in its place.
TEST(RunProcessPosix, StreamsArriveWhenOursAreClosed) {
  // A standard input left to the child, not the null device, might never end.
  Deadline guard(30s, "the run to end");
  ProcessSpec command;
  command.program = test::helperPath();
  command.args = {"closestd", "run", "stdin", "out:out\\n", "err:err\\n"};
  std::vector<std::string> lines;
  const auto status = runProcess(command, {}, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"stdin:0", "out", "err"}));
}

#ifdef __linux__
// Whether the process has ended: gone, or a zombie that its new parent has yet to reap.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto name = line.rfind(')');  // the state follows the command name, which may hold blanks
  if (name == std::string::npos || name + 2 >= line.size()) return true;
  const char state = line[name + 2];
  return state == 'Z' || state == 'X';
}

// A child left running by a killed program goes on writing into the files the restarted program
// works on. The middle argv_echo starts a sleeping grandchild through the runner and is killed.
TEST(RunProcessLinux, ChildDiesWithTheProcessThatStartedIt) {
  // A grandchild that holds this run's output pipe as well would keep the run from ending.
  Deadline guard(60s, "the run of the killed middle process to end");
  ProcessSpec command;
  command.program = test::helperPath();
  command.args = {"pid", "run", "pid", "forever"};
  std::vector<pid_t> pids;
  const auto status = runProcess(command, {}, [&](std::string_view line) {
    if (!line.starts_with("pid:")) return;
    pids.push_back(static_cast<pid_t>(std::stol(std::string(line.substr(4)))));
    if (pids.size() == 2) ::kill(pids[0], SIGKILL);
  });
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 128 + SIGKILL);
  ASSERT_EQ(pids.size(), 2u);
  const pid_t grandchild = pids[1];
  // A bound only so that a failure ends; the death itself comes at once.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended(grandchild) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool gone = ended(grandchild);
  if (!gone) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "process " << grandchild << " outlived the process that started it";
}
#endif

}  // namespace
}  // namespace tv::platform
