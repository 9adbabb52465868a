/*
 * Formats events as escaped lines and appends them to a file of limited size. logError also prints
 * to stderr, then goes through logEvent to the current LogFile, if one is set. sinkMu covers just
 * the shared pointer and each LogFile's mu_ its disk work; neither is held while the other is
 * taken, so slow writes don't block setLog.
 */
#include "log/log.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "platform/file_writer.h"
#include "platform/local_time.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : validUtf8(text)) {
    // Where char is signed, bytes from 0x80 up would be negative, fail the test below and be
    // escaped, breaking up multi-byte characters.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
}

// The file's text, or "" when it does not exist; an error for any other failure.
Result<std::string> readIfThere(const fs::path& path) {
  std::error_code ec;
  // If exists itself fails, the read is still tried, so that an unreachable file is not mistaken
  // for an empty one.
  if (!fs::exists(path, ec) && !ec) return std::string();
  return readFile(path);
}

Mutex sinkMu;
std::shared_ptr<LogFile> sink GUARDED_BY(sinkMu);

}  // namespace

std::string logLine(const Time& at, std::string_view kind, std::string_view message) {
  std::string line = formatRfc3339(at);
  line += ' ';
  appendEscaped(line, kind);
  line += ' ';
  appendEscaped(line, message);
  line += '\n';
  return line;
}

LogFile::LogFile(fs::path path, std::uintmax_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

fs::path LogFile::oldPath() const {
  fs::path old = path_;
  old += ".1";
  return old;
}

void LogFile::write(std::string_view kind, std::string_view message) { write(platform::localTimeNow(), kind, message); }

void LogFile::write(const Time& at, std::string_view kind, std::string_view message) {
  const std::string line = logLine(at, kind, message);
  MutexLock lock(mu_);
  auto f = platform::FileWriter::append(path_);
  if (!f) return;
  // With a limit of 100 and 80 bytes in the file, a line of 20 still fits and one of 21 rotates.
  // An empty file never rotates, so an oversized line is written whole; a size that cannot be read
  // counts as 0.
  if (const auto size = f->size().value_or(0); size > 0 && size + line.size() > maxBytes_) {
    // Closed before the rename: Windows renames no file that is open without sharing deletes.
    (void)f->close();
    std::error_code ec;
    fs::rename(path_, oldPath(), ec);
    auto fresh = platform::FileWriter::append(path_);
    if (!fresh) return;
    f.emplace(std::move(*fresh));
  }
  // A line the disk refuses has nowhere else to be told.
  (void)f->write(line);
}

Result<std::string> LogFile::read() const {
  MutexLock lock(mu_);
  auto old = readIfThere(oldPath());
  if (!old) return old;
  auto current = readIfThere(path_);
  if (!current) return current;
  return *old + *current;
}

void setLog(std::shared_ptr<LogFile> log) {
  MutexLock lock(sinkMu);
  sink = std::move(log);
}

std::shared_ptr<LogFile> currentLog() {
  MutexLock lock(sinkMu);
  // The caller gets its own reference, which keeps the LogFile alive through a write even if
  // setLog replaces it meanwhile.
  return sink;
}

void logEvent(std::string_view kind, std::string_view message) {
  if (auto log = currentLog()) log->write(kind, message);
}

void logError(std::string_view text) {
  // The precision bounds the print because a string_view need not end in a null byte.
  std::fprintf(stderr, "tavrune: %.*s\n", static_cast<int>(text.size()), text.data());
  logEvent("error", text);
}

}  // namespace tv
