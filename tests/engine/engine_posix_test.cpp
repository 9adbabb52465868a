/*
 * Checks how the engine's three paths are chosen and when they count as ready. Tests build small
 * file trees in a temporary folder, pin the environment through Env, then call findEngine and
 * compare paths, or build an Engine by hand and ask ready() or notReadyText(). Nothing is ever
 * run, so dummy files serve as tools and model. Env must be alive when findEngine is called, since
 * its end restores the process-wide variables.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Parent folders come first because writeText reports no failure when its folder is missing. The
// mode is set both ways, so a non-executable file is certain to be 0644.
void makeTool(const fs::path& p, bool executable = true) {
  fs::create_directories(p.parent_path());
  test::writeText(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

// Every variable findEngine reads, fixed for one test, with PATH leading nowhere useful unless
// the test says otherwise.
struct Env {
  // An omitted variable is unset, while "" sets it to an empty value; the tests use both forms.
  explicit Env(std::optional<std::string> path, std::optional<std::string> whisper = {},
               std::optional<std::string> ffmpeg = {}, std::optional<std::string> model = {})
      : path_("PATH", std::move(path)),
        whisper_("TAVRUNE_WHISPER", std::move(whisper)),
        ffmpeg_("TAVRUNE_FFMPEG", std::move(ffmpeg)),
        model_("TAVRUNE_MODEL", std::move(model)) {}
  ScopedEnv path_, whisper_, ffmpeg_, model_;
};

TEST(FindEngine, DefaultsAreJoinedAndCleanedInTheEngineFolder) {
  TempDir empty;
  // PATH names an empty folder, so tools installed on the machine cannot replace the defaults.
  Env env(empty.path().string(), "", "", "");
  // Path comparison already ignores the doubled slash, but a leftover "." would be an extra
  // element and fail the checks.
  const Engine e = findEngine("/data//engine/./");
  EXPECT_EQ(e.whisper, fs::path("/data/engine/whisper/whisper-cli"));
  EXPECT_EQ(e.ffmpeg, fs::path("/data/engine/ffmpeg"));
  EXPECT_EQ(e.model, fs::path("/data/engine/ggml-base.en.bin"));
}

TEST(FindEngine, NonEmptyVariablesWinUnchanged) {
  TempDir empty;
  // The blanks and the relative form show that a value is neither trimmed nor made absolute.
  Env env(empty.path().string(), " rel/whisper ", "", "/nowhere/model.bin");
  const Engine e = findEngine("/e");
  EXPECT_EQ(e.whisper, fs::path(" rel/whisper "));
  EXPECT_EQ(e.ffmpeg, fs::path("/e/ffmpeg"));  // empty value: the default stays
  EXPECT_EQ(e.model, fs::path("/nowhere/model.bin"));
}

TEST(FindEngine, ToolsMissingFromTheEngineFolderComeFromPath) {
  TempDir t;
  const fs::path first = t / "first", second = t / "second", engine = t / "engine";
  makeTool(first / "whisper-cli", /*executable=*/false);  // not executable: passed over
  makeTool(second / "whisper-cli");
  makeTool(first / "ffmpeg");
  makeTool(second / "ffmpeg");
  makeTool(second / "ggml-base.en.bin");  // the model is never looked up on PATH
  // The two leading colons make empty PATH entries, which must not disturb the search. Both
  // folders hold an ffmpeg, so the earlier one wins.
  Env env("::" + first.string() + ":" + second.string());
  const Engine e = findEngine(engine);
  EXPECT_EQ(e.whisper, second / "whisper-cli");
  EXPECT_EQ(e.ffmpeg, first / "ffmpeg");
  EXPECT_EQ(e.model, engine / "ggml-base.en.bin");
}

TEST(FindEngine, EngineFolderAndVariablesWinOverPath) {
  TempDir t;
  const fs::path bin = t / "bin", engine = t / "engine";
  makeTool(bin / "whisper-cli");
  makeTool(bin / "ffmpeg");
  makeTool(engine / "ffmpeg");
  Env env(bin.string(), "/chosen/whisper-cli");
  const Engine e = findEngine(engine);
  EXPECT_EQ(e.whisper, fs::path("/chosen/whisper-cli"));  // kept although it does not exist
  EXPECT_EQ(e.ffmpeg, engine / "ffmpeg");
}

TEST(Ready, NeedsAllThreePathsToExist) {
  TempDir t;
  makeTool(t / "whisper-cli");
  fs::create_directories(t / "ffmpeg");  // a folder of that name counts
  makeTool(t / "model.bin");
  const Engine all{t / "whisper-cli", t / "ffmpeg", t / "model.bin"};
  EXPECT_TRUE(all.ready());

  struct Case {
    const char* name;
    Engine engine;
  };
  const Case cases[] = {
      {"whisper missing", {t / "nope", t / "ffmpeg", t / "model.bin"}},
      {"ffmpeg empty", {t / "whisper-cli", "", t / "model.bin"}},
      {"model missing", {t / "whisper-cli", t / "ffmpeg", t / "model.bin" / "x"}},
      {"dangling link", {t / "whisper-cli", t / "ffmpeg", t / "link"}},
  };
  // The cases hold only paths, so the link may be made after them, but it must exist before the
  // loop. Otherwise the last case would test a plain missing name instead of a link whose target
  // is gone.
  fs::create_symlink(t / "gone", t / "link");
  for (const Case& c : cases) EXPECT_FALSE(c.engine.ready()) << c.name;
}

TEST(Ready, ModelVariableNamingAMissingFileMakesTheEngineNotReady) {
  TempDir t;
  makeTool(t / "whisper" / "whisper-cli");
  makeTool(t / "ffmpeg");
  makeTool(t / "ggml-base.en.bin");
  {
    // The inner scope restores the variables before the second Env sets its own. This first check
    // proves the tree is complete, so the later failure can only come from the model variable.
    Env env("", "", "", "");
    EXPECT_TRUE(findEngine(t.path()).ready());
  }
  // The model in the engine folder is still there, yet it is not used as a fallback.
  Env env("", "", "", (t / "missing.bin").string());
  EXPECT_FALSE(findEngine(t.path()).ready());
}

TEST(Engine, NotReadyTextNamesWhatIsMissingAndHowToProvideIt) {
  TempDir tmp;
  const fs::path here = tmp / "present";
  test::writeText(here, "");
  const fs::path gone = tmp / "gone";
  struct Case {
    const char* name;
    Engine engine;
    std::string want;
  } cases[] = {
      {"ready", {here, here, here}, ""},
      {"whisper-cli",
       {gone, here, here},
       "The speech model is ready, but whisper-cli was not found. Install whisper.cpp's whisper-cli and put it on "
       "PATH, or set TAVRUNE_WHISPER to it."},
      {"ffmpeg",
       {here, {}, here},
       "The speech model is ready, but ffmpeg was not found. Install FFmpeg and put it on PATH, or set TAVRUNE_FFMPEG "
       "to it."},
      {"both tools",
       {gone, gone, here},
       "The speech model is ready, but whisper-cli and ffmpeg were not found. Install whisper.cpp's whisper-cli and "
       "FFmpeg and put them on PATH, or set TAVRUNE_WHISPER and TAVRUNE_FFMPEG to them."},
      {"model",
       {here, here, gone},
       "The speech model was not found at " + gone.string() + "; set TAVRUNE_MODEL to the model file."},
      {"model and whisper-cli",
       {gone, here, gone},
       "The speech model was not found at " + gone.string() +
           "; set TAVRUNE_MODEL to the model file. Also, whisper-cli was not found. Install whisper.cpp's whisper-cli "
           "and put it on PATH, or set TAVRUNE_WHISPER to it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notReadyText(c.engine), c.want) << c.name;
    // An empty expected text doubles as the expected readiness, so the message and ready() cannot
    // disagree.
    EXPECT_EQ(c.engine.ready(), c.want.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tv
