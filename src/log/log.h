// The log: a text file in the data folder that says what went wrong, for a person to read or
// to attach when asking for help. One line per event: the local time (RFC 3339), a kind word
// ("start", "fatal", "sync", "intake", "engine", "send", "http", "discovery", "error") and the
// message, with line breaks and other control characters written as escapes, so an event never
// spans two lines. Only file names, book titles and the program's own error texts go in: no
// tokens, share codes, request bodies, phone names or phone secrets.
//
// LogFile appends to one file and keeps one old file beside it: when a line would take the
// file past its limit, the file becomes NAME.1 (replacing the one before) and the line starts
// a new file, so a line is never split between two files. The file is opened for each line and
// closed at once, so no handle of ours is ever open across a rotation (on Windows, an open
// handle would stop the rename). Failures to write are swallowed: the log never breaks the
// program. A rotation that fails (another program holds the file) is tried again at the next
// line, which meanwhile goes to the current file.
//
// Threads: every member is safe from any thread. mu_ guards the files on disk: each append
// (with its rotation) and each read runs whole under it, so a read never sees a rotation half
// done. Another process writing the same file is not coordinated with (a second copy of the
// program ends before it logs anything).
//
// The process-wide log: start-up sets it once with setLog, before other threads start (tests
// may replace it). The units that log live below the application record (the HTTP servers'
// fault answers, phone discovery, the work queue) and already report through logError, so one
// sink reached from there beats a parameter threaded through every constructor on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "base/time.h"

namespace tv {

class LogFile {
 public:
  static constexpr std::uintmax_t kMaxBytes = 1024 * 1024;

  explicit LogFile(std::filesystem::path path, std::uintmax_t maxBytes = kMaxBytes);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The old file: path with ".1" appended ("log.txt.1").
  std::filesystem::path oldPath() const;

  // Appends the line for an event now; never fails (a fault of the disk loses the line).
  void write(std::string_view kind, std::string_view message) EXCLUDES(mu_);
  void write(const Time& at, std::string_view kind, std::string_view message) EXCLUDES(mu_);

  // The old file's text followed by the current one's, oldest line first; files that do not
  // exist count as empty.
  Result<std::string> read() const EXCLUDES(mu_);

 private:
  const std::filesystem::path path_;
  const std::uintmax_t maxBytes_;
  mutable Mutex mu_;  // guards the files at path_ and oldPath()
};

// The line for an event, with its line feed: "TIME KIND MESSAGE\n". Line feeds, carriage
// returns and tabs in kind and message become "\n", "\r" and "\t", other control characters
// "\xNN", and bytes that are not valid UTF-8 U+FFFD.
std::string logLine(const Time& at, std::string_view kind, std::string_view message);

// The process-wide log; nullptr until setLog.
void setLog(std::shared_ptr<LogFile> log);
std::shared_ptr<LogFile> currentLog();

// An event for the process-wide log; nothing when none is set.
void logEvent(std::string_view kind, std::string_view message);

// A fault that has no board record or answer to go to: one line on the standard error stream
// (written by a single call, so safe from any thread) and the event "error" in the log.
void logError(std::string_view text);

}  // namespace tv
