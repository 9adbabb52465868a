#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace tv::platform {

namespace {

Error systemError(std::string_view op, std::string_view target, int err) {
  return Error::system(op, target, std::error_code(err, std::generic_category()));
}

}  // namespace

namespace detail {

void PipeEnd::reset() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

// One read, restarted after signals.
std::size_t PipeEnd::read(char* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// Both ends close-on-exec: the child gets the write end only through dup2 onto a standard
// stream, which clears the flag on the copy; no other child started meanwhile by another thread
// can carry either end past its exec and keep the pipe open.
Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", "", errno));
  return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

// The child leads its own process group. A thread waits for the child's end (without reaping
// it) and then ends the group, so that what the child left running (a grandchild holding the
// output pipe) cannot keep the reads waiting after the tool has ended.
struct Child::State {
  explicit State(pid_t child) : pid(child) {}

  // Starts that thread. Without one the reads end when the last holder of the pipes does.
  void endGroupWithChild() {
    try {
      groupEnder = std::thread([this] {
        waitForExit(pid);
        ::kill(-pid, SIGKILL);
      });
    } catch (const std::system_error&) {
    }
  }

  // Blocks until the child has ended, leaving it unreaped.
  static void waitForExit(pid_t child) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  pid_t pid;  // -1 once reaped
  // Joined before the reap: until then the unreaped child keeps its pid, and with it the
  // group id the thread signals, from being reused.
  std::thread groupEnder;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  if (state_ && state_->pid > 0) {
    kill();
    reap();
  }
}

// Also ends whatever the child started and with it every holder of the output pipes. Safe
// until reap(): the unreaped child keeps its pid and group id from being reused.
void Child::kill() const { ::kill(-state_->pid, SIGKILL); }

// Waits without reaping, so that the pid stays the child's until reap().
void Child::awaitExit() const { State::waitForExit(state_->pid); }

int Child::reap() {
  if (state_->groupEnder.joinable()) state_->groupEnder.join();  // done once the child has ended
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(state_->pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  state_->pid = -1;
  if (got < 0) return 128;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

Result<Child> startChild(const ProcessSpec& command, const std::string& program, const PipeEnd& out,
                         const PipeEnd* err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The program is named as given; with a folder of its own it must not be looked for there
  // (a path that cannot be made absolute is empty, and the start fails on it).
  std::error_code cwdError;
  const std::string exec =
      command.workingDir.empty() ? program : pathToUtf8(std::filesystem::absolute(command.program, cwdError));
  const std::string dir = pathToUtf8(command.workingDir);
  const int outFd = static_cast<int>(out.get());
  const auto pid = spawnChild(exec.c_str(), argv.data(), environ, dir.empty() ? nullptr : dir.c_str(), outFd,
                              err ? static_cast<int>(err->get()) : outFd);
  if (!pid) return fail(Error::notStarted(program, std::error_code(pid.error(), std::generic_category()).message()));
  auto state = std::make_unique<Child::State>(*pid);
  state->endGroupWithChild();
  return Child(std::move(state));
}

}  // namespace detail

std::string_view executableSuffix() { return ""; }

}  // namespace tv::platform
