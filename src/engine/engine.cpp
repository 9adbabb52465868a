#include "engine/engine.h"

#include <string>
#include <system_error>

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
  if (fs::path found = platform::findOnPath(tool); !found.empty()) field = std::move(found);
}

}  // namespace

Engine FindEngine(const fs::path& engineDir) {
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

bool Engine::Ready() const {
  for (const fs::path* p : {&whisper, &ffmpeg, &model}) {
    if (p->empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(*p, ec);
    if (ec || !fs::exists(st)) return false;
  }
  return true;
}

}  // namespace tv
