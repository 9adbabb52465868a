// The Windows words of the engine: there it comes from the control page's Download button.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The message lists just the missing parts, in the order whisper, ffmpeg, model, and switches
// between "was" and "were" with their number.
TEST(EngineWindows, NotReadyTextPointsToTheDownloadButton) {
  TempDir tmp;
  // One empty file stands in for any part that is present, since existence is all that counts.
  const fs::path here = tmp / "present";
  test::writeText(here, "");
  const fs::path engine = tmp / "engine";
  // These paths are never created, so each one used in a case is a missing part.
  const fs::path whisper = engine / "whisper" / "whisper-cli.exe", ffmpeg = engine / "ffmpeg.exe",
                 model = engine / "ggml-base.en.bin";
  const struct {
    const char* name;
    Engine engine;
    std::string want;
  } cases[] = {
      {"ready", {here, here, here}, ""},
      {"nothing installed",
       {whisper, ffmpeg, model},
       "The speech engine is not installed yet (whisper-cli.exe, ffmpeg.exe and the speech model were not found). "
       "Click Download on the control page to install it."},
      {"the model alone",
       {here, here, model},
       "The speech engine is not installed yet (the speech model was not found). Click Download on the control page "
       "to install it."},
  };
  for (const auto& c : cases) {
    const std::string got = notReadyText(c.engine);
    EXPECT_EQ(got, c.want) << c.name;
    // Advice about PATH belongs to the POSIX wording and must not appear here.
    EXPECT_EQ(got.find("PATH"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tv
