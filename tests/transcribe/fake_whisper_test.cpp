// The fake speech tool speaks like the real one: the end-to-end tests and the benchmark rely on
// it, so its contract is checked here through the program's own runner.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools.h"
#include "transcribe/whisper.h"

namespace tv {
namespace {

using test::FakeEngine;
using test::TempDir;

// What one run of the fake gave: the runner's verdict and the lines it passed on, in order. has()
// matches a whole line, so leading spaces and padding count.
struct ToolRun {
  Status status;
  std::vector<std::string> lines;
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

ToolRun runFake(const FakeEngine& fake, const std::vector<std::string>& args) {
  ToolRun r;
  // Each line is copied into a string, as the view need not outlive the callback.
  r.status = runWhisper({}, fake.engine.whisper, args, [&](std::string_view l) { r.lines.emplace_back(l); });
  return r;
}

// Success here does not mean that anything was transcribed: a caller learns of the bad argument
// only from the printed lines.
TEST(FakeWhisper, RefusesUnknownArgumentsWithStatusZero) {
  TempDir t;
  FakeEngine fake(t);
  const ToolRun r = runFake(fake, {"-m", fake.engine.model.string(), "--bogus"});
  EXPECT_TRUE(r.status) << "the real tool exits 0 here";
  EXPECT_TRUE(r.has("error: unknown argument: --bogus"));
  EXPECT_TRUE(
      std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l.starts_with("usage: "); }));
}

// The input path lies in a fresh temporary folder and is never created. The runner must turn the
// tool's "error: " line into its own message, with the prefix replaced.
TEST(FakeWhisper, MissingInputEndsWithStatusTwo) {
  TempDir t;
  FakeEngine fake(t);
  const std::string input = (t / "chunk.wav").string();
  const ToolRun r = runFake(fake, {"-m", fake.engine.model.string(), "-f", input, "-oj"});
  ASSERT_FALSE(r.status);
  // The usage text comes last; the tool's first "error:" line says what is wrong.
  EXPECT_EQ(r.status.error().text(), "the speech engine stopped: input file not found '" + input + "'");
  EXPECT_TRUE(r.has("error: input file not found '" + input + "'"));
}

// Follows one tone burst, from 2.0 to 2.5 s in a 4 s file, through each form the tool gives it:
// 00:00:02.000 to 00:00:02.500 in the printed segment, 2000 to 2500 in the JSON offsets, and 2 to
// 2.5 in the parsed word.
TEST(FakeWhisper, PrintsProgressAndSegmentsAndWritesTheTabIndentedTranscript) {
  TempDir t;
  FakeEngine fake(t);
  test::toneBursts(t / "a.flac", 4, {{2.0, 2.5}});
  test::ffmpeg("-i '" + (t / "a.flac").string() + "' -ar 16000 -ac 1 -c:a pcm_s16le '" + (t / "chunk.wav").string() +
               "'");
  // -of takes the path without its extension; with -oj the tool adds .json, hence the chunk.json
  // read below.
  const ToolRun r = runFake(fake, {"-m", fake.engine.model.string(), "-f", (t / "chunk.wav").string(), "-l", "en", "-t",
                                   "3", "-ml", "1", "-sow", "-oj", "-of", (t / "chunk").string(), "-pp"});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_TRUE(r.has("whisper_print_progress_callback: progress =   5%"));
  EXPECT_TRUE(r.has("whisper_print_progress_callback: progress = 100%"));
  EXPECT_TRUE(r.has("[00:00:02.000 --> 00:00:02.500]   tone"));
  const std::string json = test::readText(t / "chunk.json");
  EXPECT_TRUE(json.starts_with("{\n\t\"systeminfo\": ")) << json.substr(0, 40);
  // Compares the raw text, tabs and line breaks included, so a change of layout fails here even if
  // the JSON still parses to the same values.
  EXPECT_NE(json.find("\t\t\t\"offsets\": {\n\t\t\t\t\"from\": 2000,\n\t\t\t\t\"to\": 2500\n"), std::string::npos);
  auto words = parseWhisper(json, 0);
  ASSERT_TRUE(words) << words.error().text();
  EXPECT_EQ(*words, (std::vector<TimedWord>{{"tone", 2, 2.5}}));
}

}  // namespace
}  // namespace tv
