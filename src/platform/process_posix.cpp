#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "base/thread.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace tv::platform {

namespace {

Error systemError(std::string_view op, std::string_view target, int err) {
  return Error::system(op, target, std::error_code(err, std::generic_category()));
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Both ends close-on-exec: the child gets the write end only through dup2 onto a standard
// stream, which clears the flag on the copy; no other child started meanwhile by another thread
// can carry either end past its exec and keep the pipe open.
Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", "", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// One read, restarted after signals. Returns the byte count, 0 at the end, or -1 on a read
// error (which the callers take as the end: nothing more can come through).
ssize_t readSome(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n < 0 ? -1 : n;
  }
}

// The running child. Until it is reaped, its process group is killed and it is reaped when this
// goes out of scope, so that an exception from a handler leaves no child and no zombie behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill();
      reap();
    }
  }

  // The child leads its own process group, so this also ends whatever it started and with it
  // every holder of the output pipes. Safe until reap(): the unreaped child keeps its pid and
  // group id from being reused.
  void kill() const { ::kill(-pid_, SIGKILL); }

  // Blocks until the child has ended without reaping it.
  void awaitExit() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  // Reaps the child; its exit status, or 128 + the signal that ended it.
  int reap() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (got < 0) return 128;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
  }

 private:
  pid_t pid_;
};

}  // namespace

std::string_view executableSuffix() { return ""; }

Result<int> runProcess(const ProcessSpec& command, std::stop_token stop,
                       const std::function<void(std::string_view line)>& onLine) {
  if (stop.stop_requested()) return fail(Error::cancelled());
  const std::string program = pathToUtf8(command.program);

  auto out = makePipe();
  if (!out) return fail(out.error());
  std::optional<Pipe> err;
  if (!command.mergeStderr) {
    auto made = makePipe();
    if (!made) return fail(made.error());
    err = std::move(*made);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Declared before the child so that, on the way out, it is joined only after the child has
  // been killed and reaped (which closes the last write end of its pipe).
  std::jthread drainer;
  const auto pid = spawnChild(program.c_str(), argv.data(), environ, out->write.get(),
                              err ? err->write.get() : out->write.get());
  if (!pid) return fail(systemError("start", program, pid.error()));
  Child child(*pid);
  // Only the child may hold the write ends now: end of file comes when it (and its group) ends.
  out->write.reset();
  if (err) err->write.reset();

  std::string sinkFault;  // set by the drainer, read once it is joined
  if (err) {
    auto started = startThread([fd = err->read.get(), &sink = command.stderrSink, &sinkFault] {
      try {
        std::vector<char> buf(std::size_t{1} << 16);
        for (ssize_t n; (n = readSome(fd, buf.data(), buf.size())) > 0;) {
          if (sink) sink(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        }
      } catch (...) {
        sinkFault = currentExceptionText();
        // The child may still write: its pipe must not fill up and hold it.
        char rest[4096];
        while (readSome(fd, rest, sizeof rest) > 0) {
        }
      }
    });
    // The child is killed and reaped on the way out.
    if (!started) return fail(started.error());
    drainer = std::move(*started);
  }

  {
    std::stop_callback killOnStop(stop, [&child] { child.kill(); });
    LineReader lines(command.firstBuffer, command.maxLine);
    for (;;) {
      const auto space = lines.space();
      const ssize_t n = readSome(out->read.get(), space.data(), space.size());
      if (n <= 0) break;
      lines.commit(static_cast<std::size_t>(n), onLine);
    }
    lines.finish(onLine);
    child.awaitExit();
    // The callback is gone before the reap, so it can never signal a reused pid.
  }
  const int status = child.reap();
  if (drainer.joinable()) drainer.join();
  if (!sinkFault.empty()) return fail("read the error output of " + program + ": " + sinkFault);
  return status;
}

}  // namespace tv::platform
