// The process runner against a real child (argv_echo), on both sides of the seam.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support.h"
#include "support/deadline.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tv::platform {
namespace {

using namespace std::chrono_literals;
using test::helperPath;
using tv::test::Deadline;

// What one run gave: the exit status or the error, the lines of standard output as delivered, and
// the bytes of standard error joined together. With mergeStderr set, err stays empty, since
// runHelper then installs no sink.
struct Outcome {
  Result<int> status;
  std::vector<std::string> lines;
  std::string err;
};

// Runs a child to its end, without any way to cancel it, and collects its output. args replaces
// command.args; the other settings of command are kept, and its program too if one is set, which
// lets a test run a copy of the helper.
Outcome runHelper(std::vector<std::string> args, ProcessSpec command = {}) {
  // A pipe the runner fails to drain leaves the child blocked in a write, and the run waiting.
  Deadline guard(60s, "the run of argv_echo to end (a pipe not drained keeps the child waiting)");
  Outcome o;
  if (command.program.empty()) command.program = helperPath();
  command.args = std::move(args);
  // The sink fills err and the line handler fills lines, so neither callback touches what the
  // other writes.
  if (!command.mergeStderr) command.stderrSink = [&o](std::string_view s) { o.err.append(s); };
  o.status = runProcess(command, {}, [&o](std::string_view l) { o.lines.emplace_back(l); });
  return o;
}

// Turns pairs of hex digits back into bytes, so "6162" gives "ab". Empty text gives an empty
// string, which is how an empty argument comes back.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(RunProcess, ArgumentsArriveExactly) {
  // A Windows program receives one command line and splits it itself. Backslashes there are
  // literal unless a run of them ends at a quote, where they must be doubled; hence the rows with
  // backslashes at the end of an argument or before a quote, with and without blanks that force
  // quoting.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"plain", {"plain", "two"}},
      {"blanks and tabs", {"with blank", " lead", "trail ", "tab\there", "  "}},
      {"quotes", {"quote\"inside", "\"", "\"\"", "\"both\"", "a \"b\" c"}},
      {"backslashes", {"back\\slash", "\\\\server\\share", "two\\\\", "C:\\Program Files\\x"}},
      {"trailing backslashes", {"trail\\", "trail\\\\", "blank then \\", "blank then \\\\"}},
      {"backslashes before quotes", {"a\\\"b", "a\\\\\"b", "\\\"", "x \\\\\" y"}},
      {"empty", {"", "between", "", ""}},
      {"only empty", {""}},
      {"none", {}},
      {"non-ASCII", {"äöü", "日本語 テキスト", "emoji 😀", "Zoë\\"}},
      {"shell characters", {"%PATH%", "$HOME", "*?", "a&b|c", "<in>", "^", "'single'"}},
      {"line ends", {"new\nline", "cr\rhere", "\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first argument selects the helper's action. The rest come back as one line of hex each,
    // so that "new\nline" cannot be taken for two arguments.
    std::vector<std::string> args{"args"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto o = runHelper(args);
    ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
    EXPECT_EQ(*o.status, 0) << o.err;
    std::vector<std::string> got;
    for (const auto& l : o.lines) got.push_back(unhex(l));
    EXPECT_EQ(got, row.args);
  }
}

TEST(RunProcess, SplitsOutputIntoLines) {
  // A line feed ends a line. A carriage return is dropped directly before it or at the very end of
  // the output, and kept elsewhere. In the row with sleeps, "\r" and "\n" are written 50 ms apart,
  // so the pair must be recognised even when it arrives in two reads.
  const struct {
    const char* name;
    std::vector<std::string> actions;
    std::vector<std::string> lines;
  } rows[] = {
      {"line feeds", {"out:a\\nb\\n"}, {"a", "b"}},
      {"carriage return and line feed", {"out:a\\r\\nb\\r\\n"}, {"a", "b"}},
      {"no final line end", {"out:a\\nlast"}, {"a", "last"}},
      {"final carriage return", {"out:a\\r"}, {"a"}},
      {"empty lines", {"out:\\n\\nx\\n\\r\\n"}, {"", "", "x", ""}},
      {"carriage return inside", {"out:x\\ry\\n"}, {"x\ry"}},
      {"no output", {}, {}},
      {"gathered across writes", {"out:ab", "sleep:50", "out:c\\r", "sleep:50", "out:\\nd"}, {"abc", "d"}},
      {"NUL bytes", {"out:a\\x00b\\n"}, {std::string("a\0b", 3)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto o = runHelper(row.actions);
    ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
    EXPECT_EQ(*o.status, 0);
    EXPECT_EQ(o.lines, row.lines);
  }
}

TEST(RunProcess, BufferGrowsFromItsFirstSize) {
  std::vector<std::string> actions, want;
  // The empty line between 5000 and 70000 checks that nothing of a long line remains in a buffer
  // that has already grown.
  for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 100u, 5000u, 0u, 70000u}) {
    want.emplace_back(n, 'x');
    // The text and its "\r\n" are separate writes, so a line of n bytes takes n + 2 on the pipe.
    // The longest, 70002 bytes, is more than a Linux pipe holds by default and has to be gathered
    // from several reads.
    actions.push_back("outfill:" + std::to_string(n));
    actions.push_back("out:\\r\\n");
  }
  ProcessSpec command;
  // One byte cannot hold even the shortest of these lines with its line end, so the buffer must
  // grow from the start.
  command.firstBuffer = 1;
  command.maxLine = 1 << 20;
  const auto o = runHelper(actions, command);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(o.lines, want);
}

// After a line that is too long nothing more is delivered, not even short lines, yet the run
// itself does not fail: the output is read to its end and the exit status returned. In
// "before\n12345678\nafter\n" the second line takes 9 bytes, so "before" arrives and "after" does
// not.
TEST(RunProcess, LineOverTheCapEndsDelivery) {
  // maxLine 8: a line of 7 bytes and its "\n" fits; 8 and its "\n" does not.
  const struct {
    const char* name;
    std::vector<std::string> actions;
    std::vector<std::string> lines;
  } rows[] = {
      {"fits exactly", {"out:1234567\\nnext\\n"}, {"1234567", "next"}},
      {"carriage return counts", {"out:123456\\r\\nnext\\n"}, {"123456", "next"}},
      {"one byte over", {"out:before\\n12345678\\nafter\\n"}, {"before"}},
      {"over in a last line", {"out:a\\n123456789"}, {"a"}},
      {"long after short ones",
       {"out:1\\n22\\n333\\n4444\\n55555\\n666666\\n7777777\\n88888888\\n1\\n"},
       {"1", "22", "333", "4444", "55555", "666666", "7777777"}},
      {"rest drained", {"out:x\\n", "outfill:4000000", "out:\\ny\\n", "exit:4"}, {"x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessSpec command;
    // The buffer starts below the cap and has to grow, but a line of exactly 8 bytes with its end
    // must still fit.
    command.firstBuffer = 2;
    command.maxLine = 8;
    const auto o = runHelper(row.actions, command);
    ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
    EXPECT_EQ(o.lines, row.lines);
    // The row that ends in "exit:4" writes 4,000,000 bytes after delivery can no longer continue.
    // Getting 4 back shows that the child finished writing and was neither killed nor left
    // blocked.
    EXPECT_EQ(*o.status, row.actions.back() == "exit:4" ? 4 : 0);
  }
}

TEST(RunProcess, MebibyteLineCap) {
  const std::size_t mib = std::size_t{1} << 20;
  // No maxLine is set, so this measures the default. The first line with its "\n" takes 1,048,576
  // bytes and fits; the second takes one more and ends delivery. The 16 MiB after it must still be
  // drained for the child to exit with 0.
  const auto o = runHelper({"outfill:" + std::to_string(mib - 1), "out:\\n", "outfill:" + std::to_string(mib),
                            "out:\\nafter\\n", "outfill:" + std::to_string(16 * mib), "out:\\nend\\n"});
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(*o.status, 0);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], std::string(mib - 1, 'x'));
}

TEST(RunProcess, MergedStderrKeepsWriteOrder) {
  ProcessSpec command;
  // With both streams in one pipe, lines come in the order they were written. The "4" and its line
  // end are two writes and still make one line.
  command.mergeStderr = true;
  const auto o = runHelper({"out:1\\n", "err:2\\n", "out:3\\n", "err:4", "err:\\n", "out:5"}, command);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(o.lines, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(RunProcess, StderrGoesToTheSinkWhileOutputFlows) {
  // Both pipes carry far more than a pipe buffer holds, interleaved: neither may stall the other.
  std::vector<std::string> actions, want;
  // Each round fills standard error before it writes a line. A runner that read one pipe to its
  // end before turning to the other would leave the child blocked in the first round.
  for (int i = 0; i < 8; ++i) {
    actions.push_back("errfill:1000000");
    actions.push_back("out:line" + std::to_string(i) + "\\n");
    actions.push_back("outfill:300000");
    actions.push_back("out:\\n");
    want.push_back("line" + std::to_string(i));
    want.emplace_back(300000, 'x');
  }
  actions.push_back("err:the end");
  const auto o = runHelper(actions);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(o.lines, want);
  // Eight rounds of 1,000,000 bytes and the 7 of "the end". The sink may get them in pieces of any
  // size, so the joined text is checked and not the number of calls.
  EXPECT_EQ(o.err.size(), 8000000u + 7u);
  EXPECT_TRUE(o.err.ends_with("xxthe end"));
}

TEST(RunProcess, StderrWithoutSinkIsDrained) {
  Deadline guard(60s, "the run to end (an error output not drained keeps the child waiting)");
  // The command is built by hand because runHelper would install a sink, and this run is to have
  // none.
  ProcessSpec command;
  command.program = helperPath();
  command.args = {"errfill:8000000", "out:done\\n", "exit:2"};
  std::vector<std::string> lines;
  const auto status = runProcess(command, {}, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(lines, std::vector<std::string>{"done"});
}

TEST(RunProcess, NoLineHandler) {
  ProcessSpec command;
  command.program = helperPath();
  command.args = {"out:ignored\\n", "exit:0"};
  // A null handler is allowed: the lines are dropped and the status still comes back.
  const auto status = runProcess(command, {}, nullptr);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 0);
}

TEST(RunProcess, ExitStatus) {
  // 255 is the largest status POSIX passes on, as it keeps the low eight bits, so the same list
  // holds on both systems.
  for (int code : {0, 1, 3, 100, 255}) {
    SCOPED_TRACE(code);
    const auto o = runHelper({"out:x\\n", "exit:" + std::to_string(code)});
    ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
    EXPECT_EQ(*o.status, code);
  }
}

TEST(RunProcess, StandardInputIsEmpty) {
  const auto o = runHelper({"stdin"});
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  // The child finds the end of its input at once, with no byte before it. One that shared the
  // input of the test program could wait there.
  EXPECT_EQ(o.lines, std::vector<std::string>{"stdin:0"});
}

TEST(RunProcess, CancelKillsTheRunningChild) {
  Deadline guard(30s, "the cancelled run to end (its child runs until killed)");
  std::stop_source source;
  std::promise<void> started;
  // The stop comes from another thread, and only after the first line, so the child is known to be
  // running. The thread is declared after source and started: it is joined before they are
  // destroyed.
  std::jthread canceller([&source, ready = started.get_future()] {
    ready.wait();
    source.request_stop();
  });
  ProcessSpec command;
  command.program = helperPath();
  command.args = {"out:ready\\n", "forever"};
  std::vector<std::string> lines;
  const auto status = runProcess(command, source.get_token(), [&](std::string_view l) {
    lines.emplace_back(l);
    // A promise can be set once; a second set_value would throw out of the line handler.
    if (lines.size() == 1) started.set_value();
  });
  // If no line arrived, the canceller still waits on the promise, and joining it at the end of the
  // test would hang.
  if (lines.empty()) started.set_value();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  // What status a killed child leaves depends on the system, so anything but 0 will do.
  EXPECT_NE(*status, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"ready"});
}

TEST(RunProcess, CancelAlsoEndsWhatTheChildStarted) {
  // What the child started holds the output pipe open until it is killed too, with the child
  // waiting for it. A child that is gone takes what it started with it at once
  // (process_posix_test.cpp, process_windows_test.cpp).
  const struct {
    const char* name;
    const char* spawn;
  } rows[] = {
      {"child waits", "spawnwait"},
  };
  for (const auto& row : rows) {
    Deadline guard(30s, std::string("the cancelled run to end (") + row.name + ")");
    std::stop_source source;
    ProcessSpec command;
    command.program = helperPath();
    // The helper takes its actions in order, so the second process has been started before "ready"
    // leads to the stop.
    command.args = {row.spawn, "out:ready\\n", "forever"};
    std::vector<std::string> lines;
    const auto status = runProcess(command, source.get_token(), [&](std::string_view l) {
      lines.emplace_back(l);
      source.request_stop();
    });
    ASSERT_TRUE(status.has_value()) << row.name << ": " << status.error().text();
    EXPECT_EQ(lines, std::vector<std::string>{"ready"}) << row.name;
  }
}

TEST(RunProcess, CancelFromTheLineHandler) {
  Deadline guard(30s, "the run cancelled from its line handler to end");
  std::stop_source source;
  ProcessSpec command;
  command.program = helperPath();
  command.args = {"out:one\\n", "err:noise", "forever"};
  int calls = 0;
  const auto status = runProcess(command, source.get_token(), [&](std::string_view) {
    ++calls;
    // request_stop runs the registered stop callbacks on the calling thread, which here is inside
    // the delivery of a line. A callback that waited for that delivery to finish would deadlock.
    source.request_stop();
  });
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_NE(*status, 0);
  EXPECT_EQ(calls, 1);
}

// Whether the process pid is gone. On POSIX a zombie still counts as there: the runner must
// have reaped its child too. On Windows the end of a killed process may lag a moment.
bool processGone(unsigned long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  // The wait is bounded, so a process that stays alive makes the test fail after ten seconds
  // instead of hanging it.
  const bool ended = WaitForSingleObject(h, 10'000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  // Signal 0 delivers nothing and just asks whether the process exists. ESRCH alone means gone; a
  // refusal for lack of permission would mean that it is there.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

TEST(RunProcess, HandlerExceptionLeavesNoChild) {
  Deadline guard(30s, "the run to end after its line handler threw (its child runs until killed)");
  ProcessSpec command;
  command.program = helperPath();
  command.args = {"pid", "forever"};
  unsigned long pid = 0;
  // The exception has to pass through runProcess to the caller, but only after the child has been
  // killed and reaped. The handler stores the id before it throws, so the test can look for the
  // child afterwards.
  EXPECT_THROW(runProcess(command, {},
                          [&pid](std::string_view l) -> void {
                            pid = std::stoul(std::string(l.substr(l.find(':') + 1)));
                            throw std::runtime_error("boom");
                          }),
               std::runtime_error);
  // 0 means that the handler never ran. Asking kill about process 0 would address the test's own
  // process group.
  ASSERT_NE(pid, 0u) << "the child's id never arrived";
  EXPECT_TRUE(processGone(pid)) << "the child " << pid << " is left behind";
}

TEST(RunProcess, ConcurrentRunsKeepTheirOwnPipes) {
  // A pipe end leaked into another run's child keeps that run waiting for the end of its
  // output until the other child ends. Among the short runs each thread starts a child that
  // lives until all short runs are over: a pipe end leaked into one of those would leave a
  // short run waiting for ever, and the guard reports it.
  Deadline guard(60s, "the short runs to end beside long-lived children (a pipe end leaked into one)");
  std::stop_source endLong;
  std::mutex mu;  // guards longRuns
  std::vector<std::jthread> longRuns;
  std::atomic<int> good{0}, longEnded{0};
  {
    // The threads join at the end of this scope, so all short runs are over before the long ones
    // are told to stop.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &good, &longEnded, &endLong, &mu, &longRuns] {
        for (int i = 0; i < 5; ++i) {
          // True once in each thread: t from 0 to 7 gives i = 0, 1, 2, 3, 4, 0, 1, 2. That makes
          // eight long runs, begun at different points among the short ones.
          if (i == t % 5) {
            std::lock_guard lock(mu);
            longRuns.emplace_back([&endLong, &longEnded] {
              ProcessSpec command;
              command.program = helperPath();
              command.args = {"forever"};
              const auto status = runProcess(command, endLong.get_token(), nullptr);
              // A long run counts if its child was killed, which gives a non-zero status, or if
              // the stop came before the child was started, which gives a cancelled error.
              if (status ? *status != 0 : status.error().isCancelled()) ++longEnded;
            });
          }
          const std::string id = std::to_string(t) + "-" + std::to_string(i);
          // The id, such as "3-2", belongs to one run, so output that strays into another run is
          // noticed. The sleeps of 0 to 70 ms keep the threads from moving in step.
          const auto o = runHelper({"out:" + id + "\\n", "err:e" + id, "sleep:" + std::to_string(t * 10)});
          if (o.status && *o.status == 0 && o.lines == std::vector<std::string>{id} && o.err == "e" + id) ++good;
        }
      });
    }
  }  // the short runs are over
  // An earlier stop would close any leaked pipe end and let a short run finish that should have
  // been reported.
  endLong.request_stop();
  std::lock_guard lock(mu);
  // Clearing joins the long runs, so longEnded is final before it is checked. It also ends their
  // use of the counters, which are declared after longRuns and destroyed before it.
  longRuns.clear();
  // Eight threads with five short runs each.
  EXPECT_EQ(good.load(), 40);
  EXPECT_EQ(longEnded.load(), 8) << "every long-lived child ends with the stop";
}

using RunProcessFiles = test::FolderTest;

TEST_F(RunProcessFiles, AlreadyCancelledStartsNothing) {
  std::stop_source source;
  source.request_stop();
  ProcessSpec command;
  command.program = helperPath();
  const auto marker = dir_ / "started";
  command.args = {"touch:" + pathToUtf8(marker)};
  const auto status = runProcess(command, source.get_token(), nullptr);
  // A stop asked for beforehand gives an error, while one that comes during the run gives the
  // status of the killed child. The marker file would show a child that ran even briefly.
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isCancelled());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RunProcessFiles, ProgramPathWithBlanksAndNonAscii) {
  const auto folder = dir_ / pathFromUtf8("tools ä 日本 (x86)");
  std::filesystem::create_directories(folder);
  // The copy keeps its file name, and with it the suffix that Windows needs to run it.
  const auto copy = folder / helperPath().filename();
  std::filesystem::copy_file(helperPath(), copy);
  ProcessSpec command;
  command.program = copy;
  const auto marker = dir_ / pathFromUtf8("marker ü");
  // The name of the marker takes non-ASCII text through the arguments, while the folder takes it
  // through the program path.
  const auto o = runHelper({"touch:" + pathToUtf8(marker), "out:ok"}, command);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(o.lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// The start errors: "start PROGRAM: REASON", the reason in the platform's words.
void expectStartError(const std::filesystem::path& program, const std::string& reason) {
  ProcessSpec command;
  command.program = program;
  const auto status = runProcess(command, {}, nullptr);
  ASSERT_FALSE(status.has_value()) << "exit status " << *status;
  const std::string prefix = "start " + pathToUtf8(program) + ": ";
  EXPECT_TRUE(status.error().text().starts_with(prefix)) << status.error().text();
  EXPECT_GT(status.error().text().size(), prefix.size()) << status.error().text();
  // With an empty reason the exact words are not compared; the check above still asks for some
  // text after the prefix.
  if (!reason.empty()) {
    EXPECT_EQ(status.error().text(), prefix + reason);
  }
  EXPECT_EQ(status.error().kind(), ErrorKind::kNotStarted) << status.error().text();
}

#ifdef _WIN32
const char* const kMissing = "";
const char* const kDenied = "";
const char* const kNotProgram = "";
#else
const char* const kMissing = "No such file or directory";
const char* const kDenied = "Permission denied";
const char* const kNotProgram = "Exec format error";
#endif

TEST_F(RunProcessFiles, WorkingFolder) {
  // Relative names the child opens are taken from its folder; a relative program path is still
  // taken from ours.
  const auto folder = dir_ / pathFromUtf8("work ü");
  std::filesystem::create_directories(folder);
  ProcessSpec command;
  command.program = helperPath();
  command.workingDir = folder;
  const auto o = runHelper({"touch:made", "out:ok"}, command);
  ASSERT_TRUE(o.status.has_value()) << o.status.error().text();
  EXPECT_EQ(o.lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(std::filesystem::exists(folder / "made"));

  command.workingDir = dir_ / "no-such-folder";
  // runHelper worked on its own copy of command, so nothing of the first run's arguments or sink
  // is carried over.
  const auto missing = runHelper({"out:ok"}, command);
  ASSERT_FALSE(missing.status.has_value()) << "exit status " << *missing.status;
  // The error names the program, although it is the working folder that is missing.
  EXPECT_TRUE(missing.status.error().text().starts_with("start " + pathToUtf8(helperPath()) + ": "))
      << missing.status.error().text();
}

TEST_F(RunProcessFiles, MissingProgram) {
  expectStartError(dir_ / pathFromUtf8("missing" + std::string(executableSuffix())), kMissing);
  // Here the folder of the program is missing as well, and the same reason is expected.
  expectStartError(dir_ / "no-folder" / "tool", kMissing);
}

TEST_F(RunProcessFiles, NotAProgram) {
  const auto text = dir_ / pathFromUtf8("text" + std::string(executableSuffix()));
  // The unnamed stream closes at the end of this statement. Linux refuses to run a file that is
  // still open for writing, with a different error from the one expected here.
  std::ofstream(text) << "just text\n";
#ifndef _WIN32
  // A new file has no execute permission, which is refused before the content matters. Once
  // permission is given, the content decides.
  expectStartError(text, kDenied);
  std::filesystem::permissions(text, std::filesystem::perms::owner_all);
#endif
  // On POSIX the system's own refusal must come through. Handing such a file to a shell, as execvp
  // does, would run its text as a script.
  expectStartError(text, kNotProgram);
}

// POSIX refuses to execute a folder for lack of permission, even though folders carry execute
// bits.
TEST_F(RunProcessFiles, FolderAsProgram) { expectStartError(dir_, kDenied); }

// A handle or descriptor of this process, open for inheritance, must not reach the child: were
// it the write end of some pipe, that pipe would not end while the child runs.
TEST(RunProcess, ChildGetsNoOtherHandle) {
  Deadline guard(30s, "argv_echo to start, and to end once stopped");
#ifdef _WIN32
  // TRUE makes both ends inheritable, so it is up to the runner to keep them from the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, on purpose
#endif
  std::promise<void> ready;
  // Its stop (in the destructor, whatever assertion fails) kills the child.
  std::jthread child([&](std::stop_token stop) {
    ProcessSpec command;
    command.program = helperPath();
    command.args = {"out:ready\\n", "forever"};
    (void)runProcess(command, stop, [&](std::string_view) { ready.set_value(); });
  });
  // Until the first line arrives the child may not exist, and the check below would then pass
  // without proving anything.
  ready.get_future().wait();
#ifdef _WIN32
  // With this end closed, a writer could remain only in the child, so a broken pipe shows that the
  // child did not get it.
  CloseHandle(writeEnd);
  DWORD avail = 0;
  // Peeking does not block. With a writer left it would succeed and report no bytes.
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
#else
  ::close(fds[1]);
  // poll reports POLLHUP unasked once the last write end is closed. With a writer left and no data
  // it would return 0 at once, as the timeout is 0.
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  ::close(fds[0]);
#endif
}

// A sink that throws must not end the program: delivery stops, the rest of standard error is
// still drained (a child writing more than a pipe holds would otherwise never finish) and the
// run reports the fault.
TEST(RunProcess, AThrowingErrorSinkFailsTheRunAndTheChildStillFinishes) {
  Deadline guard(60s, "the run to end (an error output not drained keeps the child waiting)");
  ProcessSpec command;
  command.program = helperPath();
  // The first write makes the sink throw, and the million bytes after it are more than a pipe
  // holds. The child can print "done" only if they are still read.
  command.args = {"err:first", "errfill:1000000", "out:done\\n"};
  int pieces = 0;
  command.stderrSink = [&pieces](std::string_view) {
    ++pieces;
    throw std::runtime_error("sink broke");
  };
  std::vector<std::string> lines;
  auto status = runProcess(command, {}, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "read the error output of " + pathToUtf8(helperPath()) + ": sink broke");
  // After the exception the sink is not called again, while standard output is delivered as usual.
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"done"})) << "the child ran to its end";
}

}  // namespace
}  // namespace tv::platform
