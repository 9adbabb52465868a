// Starting the process runner's child on POSIX: the part of runProcess that differs between
// Linux and the other systems.
//
// The child gets the null device as standard input, the given descriptors as standard output
// and error, no other descriptor of ours, default handling of every signal, an empty signal
// mask, and a process group of its own (so that a kill of the group reaches what it starts).
// On Linux it is also killed (SIGKILL) when the thread that started it ends, and so when this
// process dies in any way (kill -9, the terminal closed): an orphaned tool would go on writing
// into files that the restarted program works on. Elsewhere (posix_spawn) a child outlives us.
//
// Thread-safe: each call starts its own child. The caller must keep the calling thread alive
// until it has reaped the child (runProcess blocks on it), since on Linux that thread's end kills
// the child.
#pragma once

#include <sys/types.h>

#include <expected>

namespace tv::platform {

// Starts `program` (used as it is: no search of PATH; absolute when `dir` is given) with `argv`
// (argv[0] included, null at the end) and `envp`, in the folder `dir` (nullptr: this process's
// own). Returns its pid, or the errno that kept it from starting: the exec's own (missing file,
// no permission, not a program) or that of the set-up before it (a missing `dir`).
std::expected<pid_t, int> spawnChild(const char* program, char* const argv[], char* const envp[], const char* dir,
                                     int out, int err);

}  // namespace tv::platform
