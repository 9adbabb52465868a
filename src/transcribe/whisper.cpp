#include "transcribe/whisper.h"

#include "base/json_read.h"
#include "base/text.h"
#include "platform/process.h"
#include "transcribe/tool.h"

namespace tv {

Status runWhisper(std::stop_token stop, const std::filesystem::path& tool,
                  const std::vector<std::string>& args, const LineHandler& onLine,
                  const std::filesystem::path& workingDir) {
  platform::ProcessSpec command;
  command.program = tool;
  command.args = args;
  command.workingDir = workingDir;
  command.mergeStderr = true;
  command.maxLine = std::size_t{1} << 16;
  std::string last;
  auto status = platform::runProcess(command, stop, [&](std::string_view line) {
    if (!trimSpace(line).empty()) last.assign(line);
    if (onLine) onLine(line);
  });
  if (!status) return fail(Error::wrap("couldn't start the speech engine: %w", startErrorByName(status.error(), tool)));
  if (*status == 0) return {};
  if (stop.stop_requested()) return fail(Error::cancelled());
  return fail(format("the speech engine stopped: %s", {trimSpace(last)}));
}

namespace {

Error shapeError(const Json& v, std::string_view want) {
  return Error(std::string("json: cannot read ") + v.type_name() + " into " + std::string(want));
}

}  // namespace

Result<std::vector<TimedWord>> parseWhisper(std::string_view transcript, double offsetSec) {
  auto doc = parseJson(transcript);
  if (!doc) return fail(doc.error());
  if (auto ok = requireObject(*doc); !ok) return fail(ok.error());
  std::vector<TimedWord> words;
  const Json* list = member(*doc, "transcription");
  if (!list || list->is_null()) return words;
  if (!list->is_array()) return fail(shapeError(*list, "the transcription list"));
  for (const Json& entry : *list) {
    if (auto ok = requireObject(entry); !ok) return fail(ok.error());
    std::int64_t from = 0, to = 0;
    std::string text;
    if (const Json* offsets = member(entry, "offsets")) {
      if (auto ok = requireObject(*offsets); !ok) return fail(ok.error());
      if (auto ok = readField(*offsets, "from", from); !ok) return fail(ok.error());
      if (auto ok = readField(*offsets, "to", to); !ok) return fail(ok.error());
    }
    if (auto ok = readField(entry, "text", text); !ok) return fail(ok.error());
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') continue;
    TimedWord w{std::string(trimmed), static_cast<double>(from) / 1000 + offsetSec,
                static_cast<double>(to) / 1000 + offsetSec};
    if (w.end < w.start) w.end = w.start;
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace tv
