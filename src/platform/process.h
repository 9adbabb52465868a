// Running an external program as a hidden child process (the speech tool, FFmpeg).
//
// The child gets its arguments exactly as given (each element arrives as one argument), the
// null device as standard input, no console window of its own (Windows: CREATE_NO_WINDOW and a
// hidden window), and no handle or descriptor of ours beyond its three standard streams.
// Standard output is read line by line on the calling thread; standard error is either drained
// into a sink on a thread of its own or merged into the same pipe as standard output, in write
// order. When the stop token fires, the child is killed together with whatever it started
// (POSIX: SIGKILL to the process group it leads; Windows: TerminateJobObject on the job it runs
// in, so that no grandchild keeps the output pipe open). The group or the job is also ended as
// soon as the child has ended, so the run ends when the tool does, whatever inherited its
// pipes. On Windows the job ends everything at once when this process dies; on Linux a
// parent-death signal kills the child when this process dies, so no orphaned tool goes on
// writing into a book's work folder.
//
// Implemented by process.cpp, over the system's part in process_posix.cpp and
// process_windows.cpp (child_process.h). Thread-safe: each call owns its
// child, pipes and draining thread, all gone when runProcess returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::platform {

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1..], UTF-8
  // The child's working folder; empty: this process's own. A relative program path is still
  // taken from this process's folder.
  std::filesystem::path workingDir;
  // Standard error joins standard output in the same pipe, in the order written.
  bool mergeStderr = false;
  // When not merged: called with each piece of standard error as it arrives, on the draining
  // thread (never concurrently with itself). Empty: standard error is read and dropped.
  std::function<void(std::string_view)> stderrSink;
  // A line (its "\n" included) longer than this ends the delivery of lines: no later line
  // reaches the handler, but the output is still drained so the child can finish.
  std::size_t maxLine = std::size_t{1} << 20;
  // The first size of the line buffer, which doubles as needed up to maxLine.
  std::size_t firstBuffer = std::size_t{1} << 16;
};

// Starts the program, hands each line of its standard output to onLine (a line ends at "\n";
// a "\r" right before it is dropped; a last line without "\n" counts; empty lines count) on the
// calling thread, then waits for the child to end and for standard error to be drained.
// The program path is used as it is: no search of PATH, no ".exe" appended.
// Returns the exit status (a child killed on cancellation gives a non-zero status; on POSIX a
// child ended by a signal gives 128 + the signal's number), or the error that kept it from
// starting: the program missing, not executable or not a program, or the working folder
// missing ("start PROGRAM: REASON", the reason in the system's words), a pipe that could not be made ("pipe: REASON"), or the token
// already fired (Error::cancelled(), nothing started). Whether the token fired while the child
// ran is for the caller to ask. An exception from onLine propagates once the child has been
// killed and reaped. An exception from stderrSink ends the delivery of standard error (the rest
// is still drained) and the run fails with "read the error output of PROGRAM: WHAT"; a
// draining thread that the system refuses fails it with "start a thread: REASON".
Result<int> runProcess(const ProcessSpec& command, std::stop_token stop,
                       const std::function<void(std::string_view line)>& onLine);

// The executable suffix of the platform: ".exe" on Windows, empty elsewhere.
std::string_view executableSuffix();

}  // namespace tv::platform
