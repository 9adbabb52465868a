/*
 * The code has two halves that share no state: one runs the speech tool and boils its output down
 * to a single failure reason, the other turns a transcript into timed words. Parsing takes the
 * segments one by one, then makes a pass over the whole list to drop non-speech markers, since one
 * marker may span several segments. Fitting the times to the chunk's span is a separate step,
 * which parseWhisper leaves to its caller.
 */
#include "transcribe/whisper.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/process.h"
#include "transcribe/tool.h"

namespace tv {

Status runWhisper(std::stop_token stop, const std::filesystem::path& tool, const std::vector<std::string>& args,
                  const LineHandler& onLine, const std::filesystem::path& workingDir) {
  platform::ProcessSpec command;
  command.program = tool;
  command.args = args;
  command.workingDir = workingDir;
  command.mergeStderr = true;
  command.maxLine = std::size_t{1} << 16;
  std::string last, reason;
  auto status = platform::runProcess(command, stop, [&](std::string_view line) {
    if (!trimSpace(line).empty()) last.assign(line);
    if (reason.empty()) reason = toolErrorReason(line);
    if (onLine) onLine(line);
  });
  if (!status) return fail(Error::wrap("couldn't start the speech engine: %w", startErrorByName(status.error(), tool)));
  if (*status == 0) return {};
  // Tested after the zero status, so a tool that finished despite a late stop still counts as a
  // success. Any other status once a stop was requested is put down to the stop, whatever the tool
  // printed.
  if (stop.stop_requested()) return fail(Error::cancelled());
  return fail(format("the speech engine stopped: %s", {reason.empty() ? trimSpace(last) : reason}));
}

std::string toolErrorReason(std::string_view line) {
  constexpr std::string_view kLead = "error:";
  const std::string_view t = trimSpace(line);
  // Case counts, and the lead must open the trimmed line: "an error: x" gives nothing. A bare
  // "error:" gives an empty string too, so runWhisper goes on looking in later lines.
  if (!t.starts_with(kLead)) return "";
  return std::string(trimSpace(t.substr(kLead.size())));
}

namespace {

Error shapeError(const Json& v, std::string_view want) {
  return Error(std::string("json: cannot read ") + v.type_name() + " into " + std::string(want));
}

// The closing bracket of a non-speech marker that text opens ("[MUSIC", "(upbeat"), or 0.
char markerCloser(std::string_view text) {
  if (text.starts_with('[')) return ']';
  if (text.starts_with('(')) return ')';
  return 0;
}

// Whether text ends with closer, punctuation glued on after it aside ("[BLANK_AUDIO],,").
bool closesMarker(std::string_view text, char closer) {
  while (!text.empty() && std::string_view(",.;:!?").find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  // A closer standing alone does not count: "[MUSIC" followed by a segment "]" stays unclosed by
  // it.
  return text.size() > 1 && text.back() == closer;
}

// The tool splits a marker at every blank, one word per segment: the longest it is taken to be.
constexpr std::size_t kMarkerWords = 8;

// Words without the non-speech markers: a segment that opens one, up to the segment that closes
// it. An opening with no close in reach is a word like any other.
std::vector<TimedWord> withoutMarkers(std::vector<TimedWord> words) {
  std::vector<TimedWord> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (const char closer = markerCloser(words[i].text)) {
      // The search starts at the opening segment itself, as "[MUSIC]" closes its own marker. A
      // close at i + 7 is still in reach, one at i + 8 is not.
      std::size_t j = i;
      while (j < words.size() && j - i < kMarkerWords && !closesMarker(words[j].text, closer)) ++j;
      if (j < words.size() && j - i < kMarkerWords) {
        // Jumps to the closing segment, and the loop's ++i then steps past it.
        i = j;
        continue;
      }
    }
    // Moving out is fine here because later searches only look forward from i.
    kept.push_back(std::move(words[i]));
  }
  return kept;
}

}  // namespace

void clampToChunk(std::vector<TimedWord>& words, double startSec, double endSec) {
  for (TimedWord& w : words) {
    // The start goes first because it is the lower bound for the end, which keeps end >= start. In
    // a chunk of 10 to 20, a word at 20.5 to 22 becomes 20 to 20. startSec must not exceed endSec,
    // or std::clamp is undefined.
    w.start = std::clamp(w.start, startSec, endSec);
    w.end = std::clamp(w.end, w.start, endSec);
  }
}

Result<std::vector<TimedWord>> parseWhisper(std::string_view transcript, double offsetSec) {
  auto doc = parseJson(transcript);
  if (!doc) return fail(doc.error());
  if (auto ok = requireObject(*doc); !ok) return fail(ok.error());
  std::vector<TimedWord> words;
  const Json* list = member(*doc, "transcription");
  // No list, or a null one, means no words rather than an error.
  if (!list || list->is_null()) return words;
  if (!list->is_array()) return fail(shapeError(*list, "the transcription list"));
  for (const Json& entry : *list) {
    if (auto ok = requireObject(entry); !ok) return fail(ok.error());
    // An entry without "offsets" keeps both zeros, so its word stands at offsetSec with no length.
    std::int64_t from = 0, to = 0;
    std::string text;
    if (const Json* offsets = member(entry, "offsets")) {
      if (auto ok = requireObject(*offsets); !ok) return fail(ok.error());
      if (auto ok = readField(*offsets, "from", from); !ok) return fail(ok.error());
      if (auto ok = readField(*offsets, "to", to); !ok) return fail(ok.error());
    }
    if (auto ok = readField(entry, "text", text); !ok) return fail(ok.error());
    const std::string_view trimmed = trimSpace(text);
    // Blank segments are dropped only after their fields were read, so a malformed one still fails
    // the whole transcript.
    if (trimmed.empty()) continue;
    // With offsetSec 600, a "from" of 1500 becomes 601.5.
    TimedWord w{std::string(trimmed), static_cast<double>(from) / 1000 + offsetSec,
                static_cast<double>(to) / 1000 + offsetSec};
    if (w.end < w.start) w.end = w.start;
    words.push_back(std::move(w));
  }
  return withoutMarkers(std::move(words));
}

}  // namespace tv
