/*
 * Settles where the two tools and the model are and explains in words what is absent. findEngine
 * starts from default paths in the engine folder and passes each through locate, which may replace
 * it with an environment value or, for a tool, a PATH hit. ready and notReadyText then test the
 * resulting paths with the same check, inPlace, which asks the disk at each call, so their answers
 * can change while the Engine does not.
 */
#include "engine/engine.h"

#include <string>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "platform/path_lookup.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A non-empty variable replaces the default as it is: not trimmed, not joined, not tested.
// Otherwise a tool (not the model: tool is empty) missing from the engine folder is taken from
// PATH when it is there.
void locate(fs::path& field, const char* variable, const std::string& tool) {
  if (auto v = platform::getEnv(variable); v && !v->empty()) {
    field = pathFromUtf8(*v);
    return;
  }
  if (tool.empty() || present(field)) return;
  // When PATH has no match either, field keeps its default, so later messages can still name a
  // path.
  if (fs::path found = platform::findOnPath(tool); !found.empty()) field = std::move(found);
}

bool inPlace(const fs::path& p) {
  if (p.empty()) return false;
  std::error_code ec;
  // Follows links, so a dangling one counts as absent, as does a path whose status cannot be read.
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// "a", "a and b", "a, b and c".
std::string both(const std::vector<std::string>& parts) {
  // parts must hold at least one entry; the callers return early when nothing is missing.
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

}  // namespace

Engine findEngine(const fs::path& engineDir) {
  const std::string suffix(platform::executableSuffix());
  Engine e;
  e.whisper = (engineDir / "whisper" / pathFromUtf8("whisper-cli" + suffix)).lexically_normal();
  e.ffmpeg = (engineDir / pathFromUtf8("ffmpeg" + suffix)).lexically_normal();
  e.model = (engineDir / "ggml-base.en.bin").lexically_normal();
  locate(e.whisper, "TAVRUNE_WHISPER", "whisper-cli" + suffix);
  locate(e.ffmpeg, "TAVRUNE_FFMPEG", "ffmpeg" + suffix);
  locate(e.model, "TAVRUNE_MODEL", "");
  return e;
}

bool Engine::ready() const { return inPlace(whisper) && inPlace(ffmpeg) && inPlace(model); }

namespace {

// On Windows the engine comes from the control page's Download button, never from PATH.
std::string windowsNotReadyText(const Engine& e) {
  std::vector<std::string> missing;
  // Taken from the path in use, so a file set through TAVRUNE_WHISPER is named as it is there.
  if (!inPlace(e.whisper)) missing.push_back(pathToUtf8(e.whisper.filename()));
  if (!inPlace(e.ffmpeg)) missing.push_back(pathToUtf8(e.ffmpeg.filename()));
  if (!inPlace(e.model)) missing.push_back("the speech model");
  if (missing.empty()) return "";
  return "The speech engine is not installed yet (" + both(missing) + (missing.size() == 1 ? " was" : " were") +
         " not found). Click Download on the control page to install it.";
}

}  // namespace

std::string notReadyText(const Engine& e) {
  if (platform::systemName() == "windows") return windowsNotReadyText(e);
  std::vector<std::string> tools, installs, variables;
  if (!inPlace(e.whisper)) {
    tools.push_back("whisper-cli");
    installs.push_back("whisper.cpp's whisper-cli");
    variables.push_back("TAVRUNE_WHISPER");
  }
  if (!inPlace(e.ffmpeg)) {
    tools.push_back("ffmpeg");
    installs.push_back("FFmpeg");
    variables.push_back("TAVRUNE_FFMPEG");
  }
  std::string text;
  // Holds when only tools are missing; a missing model replaces it, giving the model's sentence
  // followed by "Also" and the tools' sentence.
  std::string lead = "The speech model is ready, but ";
  if (!inPlace(e.model)) {
    text = "The speech model was not found at " + pathToUtf8(e.model) + "; set TAVRUNE_MODEL to the model file.";
    lead = " Also, ";
  }
  // text is empty here when the model is there too, which is how a ready engine gets no text.
  if (tools.empty()) return text;
  const bool one = tools.size() == 1;
  const std::string them = one ? "it" : "them";
  return text + lead + both(tools) + (one ? " was" : " were") + " not found. Install " + both(installs) + " and put " +
         them + " on PATH, or set " + both(variables) + " to " + them + ".";
}

}  // namespace tv
