// runTool and runWhisper against real child processes: shell-script tools that misbehave in
// the ways a real tool can.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "support/deadline.h"
#include "tools.h"
#include "transcribe/tool.h"
#include "transcribe/whisper.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::shellTool;
using test::TempDir;

// Whether the process pid is gone: killed and reaped (a zombie still counts as there).
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Runs the tool to its end under a token that can't be stopped. The handler gets views, so each
// line is copied into a string of its own; the run's status goes out through result, which must
// not be null.
std::vector<std::string> collect(const std::filesystem::path& tool, Status* result,
                                 const std::vector<std::string>& args = {}) {
  std::vector<std::string> lines;
  *result = runTool(std::stop_token{}, tool, args, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST(RunTool, HandsOverEveryOutputLineInOrder) {
  TempDir t;
  // One script covers the line rules: CRLF loses its carriage return, an empty line still arrives
  // as "", the argument keeps both its blanks and stays one argument, and "last" is handed over
  // though no newline ends it.
  const auto tool = shellTool(t / "lines", R"(printf 'one\r\n\ntwo\r\n%s\n' "$1"; printf last)");
  Status st;
  const auto lines = collect(tool, &st, {"arg with  blanks"});
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", "arg with  blanks", "last"}));
}

TEST(RunTool, SilentToolSucceedsWithoutCallingTheHandler) {
  TempDir t;
  Status st;
  EXPECT_TRUE(collect(shellTool(t / "quiet", "exit 0"), &st).empty());
  EXPECT_TRUE(st);
  // An empty handler is allowed: the tool's output is dropped and the run still succeeds.
  EXPECT_TRUE(runTool({}, shellTool(t / "quiet2", "echo dropped"), {}));  // no handler
}

TEST(RunTool, FailureNamesTheToolAndItsLastErrorLine) {
  TempDir t;
  struct Case {
    const char* name;
    std::string body, want;
  };
  // Each want is the whole error text. With nothing usable on error output the reason stays empty,
  // so the text ends right after "failed: ". A line that ends in the system's own words is
  // preferred to a later closing line: in the fifth case "Error closing file ..." wins over
  // "Conversion failed!", and over the earlier line with the same reason.
  const Case cases[] = {
      {"blank lines at the end", R"(printf 'noise\nreal reason  \n\n \n\n' >&2; exit 1)",
       "bad-tool failed: real reason"},
      {"megabytes of error output", R"(head -c 5000000 /dev/zero | tr '\0' 'x' >&2; printf '\nthe end\n' >&2; exit 3)",
       "bad-tool failed: the end"},
      {"no error output", "exit 1", "bad-tool failed: "},
      {"killed by a signal", "kill -9 $$", "bad-tool failed: "},
      // FFmpeg's closing words hide the system's reason, which stands in a line before them.
      {"the system's words before the closing line",
       R"(printf 'size=1kB\rav_interleaved_write_frame(): No space left on device\nError closing file /w/c.wav: )"
       R"(No space left on device\nConversion failed!\n' >&2; exit 1)",
       "bad-tool failed: Error closing file /w/c.wav: No space left on device"},
      {"after a progress line's carriage return",
       R"(printf 'size=  64kB time=00:00:08.19\rav_interleaved_write_frame(): Input/output error\n)"
       R"(Conversion failed!\n' >&2; exit 1)",
       "bad-tool failed: av_interleaved_write_frame(): Input/output error"},
      {"the words of FFmpeg's own table", R"(printf 'x.wav: I/O error\nConversion failed!\n' >&2; exit 1)",
       "bad-tool failed: x.wav: I/O error"},
      {"a refused permission", R"(printf '/w/c.wav: Permission denied\n\nConversion failed!\n' >&2; exit 1)",
       "bad-tool failed: /w/c.wav: Permission denied"},
      {"the words inside a line are no reason",
       R"(printf 'Permission denied was the title\nConversion failed!\n' >&2; exit 1)",
       "bad-tool failed: Conversion failed!"},
  };
  // The script is rewritten under one name for each case, since the expected texts begin with the
  // tool's file name.
  for (const Case& c : cases) {
    const auto tool = shellTool(t / "bad-tool", c.body);
    const Status st = runTool({}, tool, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
    // Even a tool killed by signal 9 counts as a failure here: only a stop request may make an
    // error a cancellation.
    EXPECT_FALSE(st.error().isCancelled()) << c.name;
  }
}

// The real FFmpeg writing a chunk onto a full disk: a small tmpfs in a mount namespace of the
// test's own.
TEST(RunTool, FfmpegOnAFullDiskSaysTheDiskIsFull) {
  // Unsharing and mounting need privileges that many machines don't give a test, so a refusal
  // skips the test rather than failing it.
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs a mount namespace: " << std::strerror(errno);
  // A new namespace can still share mount events with its parent. Making the whole tree private
  // first keeps the tmpfs below from showing up outside the test.
  ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  TempDir t;
  const auto full = t / "full";
  std::filesystem::create_directories(full);
  // Twenty seconds of 16 kHz mono 16-bit audio take 20 * 16000 * 2 = 640000 bytes, about ten times
  // what 64k holds, so the write must run out of space.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  const auto chunk = full / "chunk.wav";
  const Status st = runTool({}, TV_FFMPEG,
                            {"-hide_banner", "-y", "-nostdin", "-f", "lavfi", "-i", "sine=duration=20", "-ar", "16000",
                             "-ac", "1", "-c:a", "pcm_s16le", chunk.string()});
  ::umount2(full.c_str(), MNT_DETACH);
  ASSERT_FALSE(st);
  const std::string& text = st.error().text();
  // Only the two ends are compared: which of FFmpeg's lines carries the reason is left open.
  EXPECT_TRUE(text.starts_with("ffmpeg failed: ") && text.ends_with(": No space left on device")) << text;
  // FFmpeg redraws its progress line with carriage returns; one left in the text would mean
  // progress output had been taken as part of the reason.
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST(RunTool, LineOverOneMebibyteEndsTheLinesButNotTheRun) {
  TempDir t;
  // The 2000000 letters exceed the 1048576 bytes a line may have. From there on no line is handed
  // over, not even the short "after", yet the tool runs to its end and its status counts as
  // success.
  const auto tool = shellTool(t / "long", R"(echo before; head -c 2000000 /dev/zero | tr '\0' 'a'; echo; echo after)");
  Status st;
  const auto lines = collect(tool, &st);
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, std::vector<std::string>{"before"});
}

// Covers a path that doesn't exist and a file without the execute bit. Both must give the start
// error, which is worded and typed differently from that of a tool that ran and failed.
TEST(RunTool, ToolThatCannotStartGivesTheStartError) {
  TempDir t;
  test::writeText(t / "plain", "#!/bin/sh\n");  // not executable
  for (const auto& tool : {t / "missing", t / "plain"}) {
    const Status st = runTool({}, tool, {});
    ASSERT_FALSE(st) << tool;
    // "failed:" belongs to tools that did start, so it must not appear here.
    EXPECT_EQ(st.error().text().find("failed:"), std::string::npos) << st.error().text();
    // Named by its file name: the engine folder's path means nothing to the user.
    EXPECT_TRUE(st.error().text().starts_with("start " + tool.filename().string() + ": ")) << st.error().text();
    EXPECT_EQ(st.error().text().find(t.path().string()), std::string::npos) << st.error().text();
    EXPECT_EQ(st.error().kind(), ErrorKind::kNotStarted) << st.error().text();
  }
}

TEST(RunTool, CancellationKillsTheToolAndIsNoFailure) {
  test::Deadline guard(30s, "the cancelled tool to be killed (it sleeps for an hour)");
  TempDir t;
  // exec keeps the shell's id for the sleep: the id written is that of the process to kill.
  const auto tool = shellTool(t / "forever", "echo ready $$; echo complaint >&2; exec sleep 3600");
  std::stop_source stop;
  pid_t pid = 0;
  // The stop is requested from inside the handler, while the tool is certainly running, and the id
  // is stored before it. runTool must therefore cope with a stop that comes from its own callback.
  const Status st = runTool(stop.get_token(), tool, {}, [&](std::string_view line) {
    if (!line.starts_with("ready ")) return;
    pid = static_cast<pid_t>(std::stol(std::string(line.substr(6))));
    stop.request_stop();
  });
  ASSERT_FALSE(st);
  // The tool has also written "complaint" to error output; the stop must still win over that as
  // the reason for the end.
  EXPECT_TRUE(st.error().isCancelled()) << st.error().text();
  // Must come before gone(): with an id of 0, kill would address the test's own process group
  // instead of the tool.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid)) << "the tool " << pid << " outlived its cancelled run";

  const Status before = runTool(stop.get_token(), tool, {});  // already fired: not started
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().isCancelled());
}

TEST(RunWhisper, MergesBothStreamsInWriteOrder) {
  TempDir t;
  // The shell writes out each echo before it starts the next, so the order is fixed at the source.
  // The streams must be merged without reordering, and the empty line is kept.
  const auto tool = shellTool(t / "engine", "echo out1; echo err1 >&2; echo; echo out2");
  std::vector<std::string> lines;
  const Status st = runWhisper({}, tool, {}, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"out1", "err1", "", "out2"}));
}

TEST(RunWhisper, FailureCarriesTheLastNonBlankLine) {
  TempDir t;
  struct Case {
    const char* name;
    std::string body, want;
  };
  // Unlike runTool, the reason may come from either stream: in the second case "err" is on error
  // output, but "out last" was written later and wins. Blank lines are passed over and the blanks
  // around the chosen line are trimmed.
  const Case cases[] = {
      {"last line on error output",
       R"(echo '[00:00.000 --> 00:01.000] x'; printf '  ./whisper-cli: failed to process audio \n\n' >&2; exit 10)",
       "the speech engine stopped: ./whisper-cli: failed to process audio"},
      {"last line on standard output", "echo err >&2; echo '  out last  '; echo ' '; exit 3",
       "the speech engine stopped: out last"},
      {"nothing written", "exit 1", "the speech engine stopped: "},
  };
  for (const Case& c : cases) {
    // The handler is empty, so finding the last line must not depend on a caller listening.
    const Status st = runWhisper({}, shellTool(t / "engine", c.body), {}, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
  }
}

TEST(RunWhisper, StartErrorsAreWrapped) {
  TempDir t;
  // Nothing was created at this path. The start error keeps its own text, with the tool's file
  // name, behind the engine's prefix.
  const Status missing = runWhisper({}, t / "whisper-cli", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("couldn't start the speech engine: start whisper-cli: "))
      << missing.error().text();
  EXPECT_FALSE(missing.error().isCancelled());

  std::stop_source stop;
  stop.request_stop();
  // A token that has already fired gives the start prefix too, so the text alone doesn't tell the
  // cases apart; isCancelled() must survive the wrapping.
  const Status cancelled = runWhisper(stop.get_token(), shellTool(t / "e", "exit 0"), {}, {});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().text().starts_with("couldn't start the speech engine: "));
  EXPECT_TRUE(cancelled.error().isCancelled());
}

TEST(RunWhisper, CancellationDuringTheRunKillsTheEngine) {
  test::Deadline guard(30s, "the cancelled engine to be killed (it sleeps for an hour)");
  TempDir t;
  // The id goes to standard output and the progress to error output after it. As the merged lines
  // keep their order, the id is known by the time the progress line requests the stop.
  const auto tool = shellTool(t / "engine", "echo engine $$; echo 'progress =   5%' >&2; exec sleep 3600");
  std::stop_source stop;
  pid_t pid = 0;
  const Status st = runWhisper(stop.get_token(), tool, {}, [&](std::string_view line) {
    if (line.starts_with("engine ")) pid = static_cast<pid_t>(std::stol(std::string(line.substr(7))));
    if (line.starts_with("progress")) stop.request_stop();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  // A stop during the run gives the plain cancellation text, without the prefix that a stop before
  // the start gets.
  EXPECT_EQ(st.error().text(), Error::cancelled().text());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid)) << "the engine " << pid << " outlived its cancelled run";
}

}  // namespace
}  // namespace tv
