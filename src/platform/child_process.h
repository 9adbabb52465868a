// The system's side of the process runner: the pipes, the start of the child and its end.
// runProcess (process.cpp) drives a run through this interface, the same on every system;
// process_posix.cpp and process_windows.cpp implement it (descriptors, fork or posix_spawn and
// process groups; handles, CreateProcessW and a job object).
//
// Threads: a PipeEnd is read by one thread at a time. Child::kill may be called from any thread
// while the Child lives and has not been reaped; the other calls belong to the thread that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/process.h"

namespace tv::platform::detail {

// One end of a pipe, closed when it goes out of scope: a descriptor on POSIX, a HANDLE on
// Windows.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(std::intptr_t handle) : handle_(handle) {}
  PipeEnd(PipeEnd&& o) noexcept : handle_(std::exchange(o.handle_, kNone)) {}
  PipeEnd& operator=(PipeEnd&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, kNone);
    }
    return *this;
  }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { reset(); }

  std::intptr_t get() const { return handle_; }
  void reset();
  // Reads what is there into data; 0 at the end of the output (every writer is gone) or on a
  // read error, after which nothing more can come through.
  std::size_t read(char* data, std::size_t size) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

struct Pipe {
  PipeEnd read, write;
};

// A pipe whose ends no child inherits unless it is handed on as a standard stream; fails with
// "pipe: REASON".
Result<Pipe> makePipe();

// The running child, together with whatever it starts. Until it has been reaped, destroying
// this kills the child and reaps it, so that an exception from a handler leaves no child (and
// no zombie) behind.
class Child {
 public:
  struct State;  // the system's handles of the child
  explicit Child(std::unique_ptr<State> state);
  Child(Child&& o) noexcept = default;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Kills the child and whatever it started. Safe from any thread until reap().
  void kill() const;
  // Blocks until the child has ended, leaving its status to reap().
  void awaitExit() const;
  // Takes the child's exit status once it has ended (on POSIX 128 + the signal that ended it).
  int reap();

 private:
  std::unique_ptr<State> state_;
};

// Starts command with the null device as standard input, out as standard output and err (out
// when null) as standard error. program is command.program in UTF-8, for the error texts:
// "start PROGRAM: REASON" when it cannot start. The caller closes its own copies of the write
// ends afterwards, so that the end of the output comes when the child (and what it started) ends.
Result<Child> startChild(const ProcessSpec& command, const std::string& program, const PipeEnd& out,
                         const PipeEnd* err);

}  // namespace tv::platform::detail
