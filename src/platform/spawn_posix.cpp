#include "platform/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#else
#include <spawn.h>
#endif

namespace tv::platform {

#ifdef __linux__

namespace {

// posix_spawn has no way to ask for a signal on the parent's death, so the child is made by hand
// with fork and exec. Between the two the child runs on a copy of a process whose other threads
// may have held any lock (malloc's among them): it makes only async-signal-safe calls, on data
// prepared before the fork.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;  // nullptr: stay in the parent's folder
  pid_t parent;
  long openMax;  // the highest descriptor to close when close_range is missing, plus one
  int in, out, err;
  int report;  // write end of the close-on-exec pipe that tells the parent why the exec failed
};

[[noreturn]] void reportAndExit(int report, int error) {
  // Four bytes into an empty pipe: the write is whole or the parent reads no error at all.
  if (::write(report, &error, sizeof error) < 0) {
  }
  ::_exit(127);
}

// Closes the descriptors in [from, to], or those of them below openMax on a kernel without
// close_range (before 5.9). /proc/self/fd is no choice here: reading a folder allocates.
void closeRange(unsigned from, unsigned to, long openMax) {
  if (from > to) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
  for (long fd = from; fd <= static_cast<long>(to) && fd < openMax; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void becomeChild(const ChildPlan& plan) {
  // The signal comes when the thread that forked ends, not the process. runProcess blocks that
  // thread until the child has been reaped, so for us the two are the same. Had the parent died
  // before this call, no signal would ever come (the new parent is not the one that died),
  // hence the check of getppid against the pid taken before the fork.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(plan.report, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) reportAndExit(plan.report, errno);

  // A process started with a standard stream closed may have given one of these descriptors a
  // number from 0 to 2. Each is first moved above them, so that no dup2 below overwrites a
  // descriptor still to be copied, and none is dup2'ed onto itself (which would keep its
  // close-on-exec flag and so close that stream at the exec).
  int fds[] = {plan.report, plan.in, plan.out, plan.err};
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int low = fd;
    const int moved = ::fcntl(low, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) reportAndExit(fds[0], errno);
    for (int& same : fds) {
      if (same == low) same = moved;
    }
  }
  const int report = fds[0];
  for (int stream = 0; stream < 3; ++stream) {
    if (::dup2(fds[stream + 1], stream) < 0) reportAndExit(report, errno);
  }
  // Descriptors that other code of the process opened without close-on-exec stay ours; the
  // report pipe closes itself at the exec.
  const auto keep = static_cast<unsigned>(report);
  closeRange(3, keep - 1, plan.openMax);
  closeRange(keep + 1, ~0U, plan.openMax);

  // Default handling and an empty mask, whatever this process ignores or blocks (SIGPIPE). All
  // signals stayed blocked since the fork, so no handler of the parent's runs in here. SIGKILL,
  // SIGSTOP and the C library's own signals refuse the change, which is harmless.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.dir != nullptr && ::chdir(plan.dir) != 0) reportAndExit(report, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  reportAndExit(report, errno);
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<pid_t, int> spawnChild(const char* program, char* const argv[], char* const envp[], const char* dir,
                                     int out, int err) {
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in);
    return std::unexpected(e);
  }
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const ChildPlan plan{program, argv, envp, dir, ::getpid(), openMax > 0 ? openMax : 1024, in, out, err, report[1]};

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(plan);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(in);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(forkError);
  }

  // End of file without a byte: the exec succeeded (or the child was killed before it, which
  // then shows in its exit status).
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  const int readError = errno;
  ::close(report[0]);
  if (n == 0) return pid;
  if (n != static_cast<ssize_t>(sizeof childError)) {
    ::kill(pid, SIGKILL);
    childError = n < 0 ? readError : EIO;
  }
  reap(pid);
  return std::unexpected(childError);
}

#else

namespace {

// The spawn attributes and file actions, destroyed with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::expected<pid_t, int> spawnChild(const char* program, char* const argv[], char* const envp[], const char* dir,
                                     int out, int err) {
  SpawnSetup setup;
  if (dir != nullptr) {
#if defined(__APPLE__) || defined(__GLIBC__)
    ::posix_spawn_file_actions_addchdir_np(&setup.actions_, dir);
#else
    return std::unexpected(ENOSYS);
#endif
  }
  ::posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions_, out, 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions_, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that other code of the process opened without close-on-exec stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
#endif
  // A process group of its own so that a kill reaches anything the tool started; default
  // signal handling and an empty mask, whatever this process ignores or blocks (SIGPIPE).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setpgroup(&setup.attr_, 0);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &all);
  ::posix_spawnattr_setsigmask(&setup.attr_, &none);
  ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // A failed exec (missing file, no permission, not a program) comes back as the result rather
  // than as a child ending with status 127.
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, program, &setup.actions_, &setup.attr_, argv, envp); rc != 0) {
    return std::unexpected(rc);
  }
  return pid;
}

#endif

}  // namespace tv::platform
