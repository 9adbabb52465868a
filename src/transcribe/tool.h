// Running the external tools (FFmpeg, and through whisper.h the speech tool) as hidden child
// processes, and measuring audio with FFmpeg.
//
// runTool streams the tool's standard output line by line to a handler on the calling thread
// and keeps only the end of its error output (Tail), so that a failure can be reported with the
// tool's last words: "%s failed: %s" with the tool's file name and the line that says why
// (reasonLine).
// Cancellation kills the tool; a cancelled run returns Error::cancelled() and never a failure
// text. Nothing here keeps state between calls; every function is safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"

namespace tv {

using LineHandler = std::function<void(std::string_view line)>;

// The keeper of a tool's error output: at most kCutAbove bytes, always the latest ones. Written
// by the process runner's draining thread only and read after the process has been waited for,
// so it needs no lock.
class Tail {
 public:
  static constexpr std::size_t kCutAbove = 8192;
  static constexpr std::size_t kKeep = 4096;

  // Appends p; past kCutAbove bytes only the last kKeep remain (cut on bytes, possibly inside a
  // character). Always takes all of p.
  std::size_t write(std::string_view p);
  const std::string& text() const { return b_; }

 private:
  std::string b_;
};

// The last non-blank line of text, trimmed of Unicode white space; empty for blank text.
std::string lastLine(std::string_view text);

// The line of FFmpeg's error output that says why it failed: the last line (lines end at "\n"
// or at the "\r" of a progress line) that ends in the system's own words for a failed read or
// write (a full disk, a refused permission, a failing device, as the C library or FFmpeg's own
// table words them), trimmed; else lastLine. So "Error closing file X: No space left on
// device" is shown, not the closing "Conversion failed!".
std::string reasonLine(std::string_view text);

// The runner's start error "start PATH: REASON" as "start NAME: REASON", NAME being the tool's
// file name; any other error unchanged.
Error startErrorByName(Error e, const std::filesystem::path& tool);

// Runs tool with args (each element one argument), hands each line of its standard output to
// onLine (when given) and waits for it. Lines longer than 1 MiB end the delivery of lines; the
// rest of the output is drained. The error when the tool cannot be started is the runner's own,
// with the tool named by its file name (startErrorByName).
Status runTool(std::stop_token stop, const std::filesystem::path& tool, const std::vector<std::string>& args,
               const LineHandler& onLine = {});

// The length in seconds from FFmpeg's report ("Duration: H+:MM:SS(.f)"), first match wins.
// Returns false when the report has none.
bool parseDuration(std::string_view report, double& seconds);

// What FFmpeg's report says about input: its line "INPUT: REASON" with INPUT cut to the file
// name, or the report's last line when it has none such.
std::string inputLine(std::string_view report, const std::filesystem::path& input);

// Measures audio with "ffmpeg -hide_banner -i AUDIO". FFmpeg's exit status and a failure to
// start it are not looked at: without a length in its report the error is
// "couldn't read the audio: %s" with inputLine of the report. Cancellation kills FFmpeg and what
// it wrote until then is read.
Result<double> duration(const Engine& engine, std::stop_token stop, const std::filesystem::path& audio);

}  // namespace tv
