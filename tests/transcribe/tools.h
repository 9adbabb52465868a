// Helpers for the tests that run real tools: throw-away shell-script tools, FFmpeg-made audio,
// and the fake speech tool with its script and invocation log.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"

namespace tv::test {

// A shell script tool at p with the given body, executable.
inline std::filesystem::path shellTool(const std::filesystem::path& p, const std::string& body) {
  writeText(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// Runs FFmpeg with args (a shell word list) quietly; fails the test when it fails.
inline void ffmpeg(const std::string& args) {
  const std::string cmd = std::string(TV_FFMPEG) + " -hide_banner -loglevel error -y " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Audio of length seconds, silent but for 1 kHz tone bursts [start, end) (multiples of 0.1 s,
// which is the generator's frame length).
inline void toneBursts(const std::filesystem::path& out, double length,
                       const std::vector<std::pair<double, double>>& bursts, const std::string& codec = "-c:a flac") {
  std::string on = "0";
  for (auto [s, e] : bursts) {
    // Frame times are multiples of 0.1 s as floating point: bounds half a frame away.
    on += "+between(t," + std::to_string(s - 0.05) + "," + std::to_string(e - 0.05) + ")";
  }
  ffmpeg("-f lavfi -i \"sine=frequency=1000:sample_rate=8000:duration=" + std::to_string(length) +
         ":samples_per_frame=800\" -af \"volume=enable='not(" + on + ")':volume=0\" " + codec + " '" + out.string() +
         "'");
}

inline std::vector<std::vector<std::string>> readLog(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(readText(log));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    runs.push_back(fields);
  }
  return runs;
}

// The fake speech tool, real FFmpeg and an empty model file, with the fake's script and log in
// the test's folder.
struct FakeEngine {
  explicit FakeEngine(const TempDir& dir)
      : engine{TV_FAKE_WHISPER, TV_FFMPEG, dir / "ggml-base.en.bin"},
        script(dir / "whisper-script.txt"),
        log(dir / "whisper-log.txt"),
        scriptEnv_("TAVRUNE_FAKE_WHISPER_SCRIPT", script.string()),
        logEnv_("TAVRUNE_FAKE_WHISPER_LOG", log.string()) {
    writeText(engine.model, "model");
    writeText(script, "");
  }
  void setScript(const std::string& text) const { writeText(script, text); }
  std::vector<std::vector<std::string>> runs() const { return readLog(log); }

  Engine engine;
  std::filesystem::path script, log;

 private:
  ScopedEnv scriptEnv_, logEnv_;
};

}  // namespace tv::test
