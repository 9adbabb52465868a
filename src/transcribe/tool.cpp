#include "transcribe/tool.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <regex>

#include "base/paths.h"
#include "base/text.h"
#include "platform/narrow_argument.h"
#include "platform/process.h"

namespace tv {

std::size_t Tail::write(std::string_view p) {
  b_.append(p);
  if (b_.size() > kCutAbove) b_.erase(0, b_.size() - kKeep);
  return p.size();
}

std::string lastLine(std::string_view text) {
  text = trimSpace(text);
  if (const auto nl = text.rfind('\n'); nl != std::string_view::npos) text = text.substr(nl + 1);
  return std::string(trimSpace(text));
}

std::string reasonLine(std::string_view text) {
  // glibc's and Windows' C library texts, and those of FFmpeg's table for builds without
  // strerror_r (Windows): "I/O error" where glibc says "Input/output error".
  static constexpr std::string_view kSystemWords[] = {
      "No space left on device",
      "Disk quota exceeded",
      "File too large",
      "Permission denied",
      "Operation not permitted",
      "Read-only file system",
      "Input/output error",
      "I/O error",
      "Device or resource busy",
      "Resource busy",
      "No such file or directory",
      "Too many open files",
  };
  std::string_view found;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view line = trimSpace(text.substr(at, end - at));
    for (std::string_view words : kSystemWords) {
      if (line.ends_with(words)) found = line;
    }
    at = end + 1;
  }
  return found.empty() ? lastLine(text) : std::string(found);
}

Error startErrorByName(Error e, const std::filesystem::path& tool) {
  // The user reads this on the page: the tool by its name, not by the engine folder's path.
  if (e.kind() != ErrorKind::kNotStarted || !e.cause()) return e;
  return Error::notStarted(pathToUtf8(tool.filename()), e.cause()->text());
}

Status runTool(std::stop_token stop, const std::filesystem::path& tool, const std::vector<std::string>& args,
               const LineHandler& onLine) {
  Tail tail;
  platform::ProcessSpec command;
  command.program = tool;
  command.args = args;
  command.stderrSink = [&tail](std::string_view p) { tail.write(p); };
  auto status = platform::runProcess(command, stop, [&onLine](std::string_view line) {
    if (onLine) onLine(line);
  });
  if (!status) return fail(startErrorByName(status.error(), tool));
  if (*status == 0) return {};
  if (stop.stop_requested()) return fail(Error::cancelled());
  return fail(format("%s failed: %s", {pathToUtf8(tool.filename()), reasonLine(tail.text())}));
}

bool parseDuration(std::string_view report, double& seconds) {
  static const std::regex pattern(R"(Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?))");
  std::match_results<std::string_view::const_iterator> m;
  seconds = 0;
  if (!std::regex_search(report.begin(), report.end(), m, pattern)) return false;
  auto whole = [&m](std::size_t g, std::int64_t& out) {
    const auto r = std::from_chars(&*m[g].first, &*m[g].first + m[g].length(), out);
    return r.ec == std::errc{};
  };
  std::int64_t hours = 0, minutes = 0;
  double secs = 0;
  const char* s = &*m[3].first;
  // An hour count too large for 64 bits is no length FFmpeg can mean.
  if (!whole(1, hours) || !whole(2, minutes) || hours > INT64_MAX / 3600 - 60 ||
      std::from_chars(s, s + m[3].length(), secs).ec != std::errc{}) {
    return false;
  }
  seconds = secs + static_cast<double>(hours * 3600 + minutes * 60);
  return true;
}

Result<double> duration(const Engine& engine, std::stop_token stop, const std::filesystem::path& audio) {
  std::string report;
  platform::ProcessSpec command;
  command.program = engine.ffmpeg;
  command.args = {"-hide_banner", "-i", platform::fileArgument(audio)};
  command.mergeStderr = true;
  // Neither the exit status nor a failure to start counts: only the report does.
  (void)platform::runProcess(command, stop, [&report](std::string_view line) { report.append(line).push_back('\n'); });
  double seconds = 0;
  if (parseDuration(report, seconds)) return seconds;
  return fail(format("couldn't read the audio: %s", {inputLine(report, audio)}));
}

std::string inputLine(std::string_view report, const std::filesystem::path& input) {
  // FFmpeg names the input as it was given ("PATH: Invalid data found when processing input")
  // before its closing complaint about the missing output, which says nothing about the file.
  const std::string prefix = pathToUtf8(input) + ": ";
  for (std::size_t at = 0; at < report.size();) {
    const auto end = std::min(report.find('\n', at), report.size());
    const std::string_view line = report.substr(at, end - at);
    if (line.starts_with(prefix)) {
      return pathToUtf8(input.filename()) + ": " + std::string(trimSpace(line.substr(prefix.size())));
    }
    at = end + 1;
  }
  return lastLine(report);
}

}  // namespace tv
