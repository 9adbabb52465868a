// Running the whisper.cpp command-line tool and reading its JSON transcript.
//
// runWhisper runs the tool with standard output and standard error merged into one stream (so
// progress lines and segment lines arrive in the order written), hands every line to a handler
// and reports a failure with the tool's last non-blank line. parseWhisper turns the transcript
// of one chunk into timed words, offset by where the chunk starts in the whole audio. Both are
// safe from any thread; the handler is called on the calling thread.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transcribe/tool.h"
#include "transcribe/words.h"

namespace tv {

// Errors: "couldn't start the speech engine: %w" (wrapping Error::cancelled() when the token had
// already fired), Error::cancelled() when killed by the token, "the speech engine stopped: %s"
// on any other non-zero exit status, with the reason of the tool's first "error:" line (the
// tool prints its usage text after some of them) or else its last non-blank output line.
// Lines longer than 64 KiB end the delivery of lines; the rest is drained.
// The tool runs in workingDir when one is given (its relative arguments are taken from there).
Status runWhisper(std::stop_token stop, const std::filesystem::path& tool, const std::vector<std::string>& args,
                  const LineHandler& onLine, const std::filesystem::path& workingDir = {});

// What follows "error: " on a line of the tool's output ("failed to read audio file 'chunk.wav'"),
// trimmed; empty for any other line.
std::string toolErrorReason(std::string_view line);

// The words of a transcript: each segment's text trimmed, blank segments dropped, and so are
// non-speech markers, bracketed or parenthesised, whole even when the tool split them into
// segments at their blanks (" [MUSIC" " PLAYING]", " (upbeat" " music)") or glued punctuation
// on (" [BLANK_AUDIO],,"); offsets (whole milliseconds from the chunk's start) turned into
// seconds plus offsetSec, an end before the start raised to the start. Bytes that are not UTF-8 become
// U+FFFD. A document that is not JSON of the transcript's shape (a fractional "from", a
// "transcription" that is not a list, ...) is an error.
Result<std::vector<TimedWord>> parseWhisper(std::string_view transcript, double offsetSec);

// Moves each word's times into [startSec, endSec], the chunk's own span: the tool's last window
// runs past the end of its input, and so do the times it gives there.
void clampToChunk(std::vector<TimedWord>& words, double startSec, double endSec);

}  // namespace tv
