// What survives a power cut, shown by the system calls the real program makes (recorded by
// strace): a record or a word list is written to NAME.tmp, flushed, renamed over NAME, and
// then the folder that holds it is flushed too, so that the rename itself is on the disk; a
// book's first record flushes the library folder too; a removal flushes the library folder
// after it took the pair folder away and after it deleted it.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::curl;
using test::kControl;

// Every recorded call, by the thread that made it, in the order made. strace -f writes one
// line per call, "TID CALL(ARGS) = RESULT" (blanks after TID to fill its column); a call that another thread's interrupted is split
// into "... <unfinished ...>" and "<... CALL resumed> ...", of which the first carries the
// arguments.
using Calls = std::map<std::string, std::vector<std::string>>;

Calls readTrace(const fs::path& trace) {
  Calls calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    const auto call = line.find_first_not_of(' ', blank);
    if (call == std::string::npos || line.compare(call, 4, "<...") == 0) continue;
    calls[line.substr(0, blank)].push_back(line.substr(call));
  }
  return calls;
}

bool has(const std::string& call, const std::string& start, const std::string& part) {
  return call.starts_with(start) && call.find(part) != std::string::npos;
}

// A flush of the file or folder at path (strace -y shows each descriptor's path).
bool syncs(const std::string& call, const fs::path& path) { return has(call, "fsync(", "<" + path.string() + ">)"); }

// Whether the thread's next call after list[at], the opening of a folder aside, flushes dir.
bool folderSyncedNext(const std::vector<std::string>& list, std::size_t at, const fs::path& dir) {
  std::size_t next = at + 1;
  while (next < list.size() && has(list[next], "openat(", "O_DIRECTORY")) ++next;
  return next < list.size() && syncs(list[next], dir);
}

class Durable : public test::IntakeE2E {
 protected:
  void SetUp() override {
    IntakeE2E::SetUp();
    if (IsSkipped()) return;
    strace = test::shell("command -v strace");
    while (!strace.empty() && strace.back() == '\n') strace.pop_back();
    if (strace.empty()) GTEST_SKIP() << "needs strace (scripts/setup test installs it)";
  }

  // The program with the fake engine, under strace.
  void startTraced() {
    program = std::make_unique<test::Program>(
        strace,
        std::map<std::string, std::string>{{"TAVRUNE_PC_DATA", data().string()},
                                           {"TAVRUNE_PC_NO_BROWSER", "1"},
                                           {"TAVRUNE_WHISPER", TV_FAKE_WHISPER},
                                           {"TAVRUNE_FFMPEG", TV_FFMPEG},
                                           {"TAVRUNE_MODEL", fake.engine.model.string()}},
        std::vector<std::string>{},
        std::vector<std::string>{"-f", "-qq", "-y", "-o", trace.string(), "-e",
                                 "trace=openat,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,rmdir",
                                 TV_PROGRAM});
    ASSERT_TRUE(program->waitForOutput("Close it to quit.\n")) << program->err();
  }

  // Ends the traced program and then strace, which writes out what it recorded only when it
  // ends on its own (a kill of both would lose the end of the trace).
  void endTraced() {
    const std::string pid = std::to_string(program->pid());
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    pid_t traced = 0;
    ASSERT_TRUE(children >> traced) << "strace's child";
    ::kill(traced, SIGKILL);
    EXPECT_TRUE(program->wait().has_value()) << "strace ends with the program";
    program.reset();
  }

  // Each replacement of path in the trace: the temporary file made, flushed, renamed over
  // path, and path's folder flushed after the rename, all by the thread that renamed it.
  // Returns how many there were.
  int expectDurableReplaces(const Calls& calls, const fs::path& path) {
    fs::path tmpPath = path;
    tmpPath += ".tmp";
    const std::string rename = "\"" + tmpPath.string() + "\", \"" + path.string() + "\"";
    int seen = 0;
    for (const auto& [tid, list] : calls) {
      for (std::size_t r = 0; r < list.size(); ++r) {
        if (!has(list[r], "rename", rename)) continue;
        ++seen;
        std::size_t sync = r, made = r;
        while (sync > 0 && !syncs(list[--sync], tmpPath)) {
        }
        while (made > 0 && !has(list[--made], "openat(", "\"" + tmpPath.string() + "\", O_WRONLY|O_CREAT|O_TRUNC")) {
        }
        EXPECT_TRUE(syncs(list[sync], tmpPath) && sync < r)
            << path << ": the temporary file is flushed before the rename";
        EXPECT_TRUE(has(list[made], "openat(", tmpPath.string()) && made < sync) << path << ": made before its flush";
        EXPECT_TRUE(folderSyncedNext(list, r, path.parent_path()))
            << path << ": its folder is flushed right after the rename";
      }
    }
    return seen;
  }

  std::string strace;
  fs::path trace = tmp / "trace";
};

TEST_F(Durable, RecordsWordListsAndRemovalsReachTheDiskInOrder) {
  startTraced();
  uploadAll("b1", {{"Tale.epub", epub("Tale.epub", "A Tale", "Ann Author")},
                   {"tale.flac", tones("tale.flac", 20, {{2.0, 2.5}})}});
  ASSERT_EQ(add("b1").status, 200);
  ASSERT_TRUE(waitUntil([&] { return books().size() == 1; })) << books().dump();
  const std::string id = books()[0]["pairId"];
  const fs::path dir = lib->pairDir(id);
  ASSERT_TRUE(waitUntil([&] { return decodeBook(test::readText(dir / "meta.json")).value_or(Book{}).synced(); }))
      << books().dump();
  ASSERT_EQ(curl("-X DELETE " + kControl + "/api/books/" + id).status, 204);
  fs::path gone = dir;
  gone += ".removed";
  ASSERT_TRUE(waitUntil([&] { return !fs::exists(dir) && !fs::exists(gone); }));
  endTraced();

  const Calls calls = readTrace(trace);
  // The add's record and the sync's, its transcript and the cached transcript of its one chunk.
  EXPECT_GE(expectDurableReplaces(calls, dir / "meta.json"), 2);
  // The new list is written in the work folder, and moved into place once its record is saved.
  const fs::path staged = lib->stagedWordsPath(id);
  EXPECT_EQ(expectDurableReplaces(calls, staged), 1);
  int moves = 0;
  for (const auto& [tid, list] : calls) {
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (!has(list[r], "rename", "\"" + staged.string() + "\", \"" + (dir / "words.json").string() + "\"")) continue;
      ++moves;
      EXPECT_TRUE(folderSyncedNext(list, r, dir)) << "the list's move into place is flushed at once";
    }
  }
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(expectDurableReplaces(calls, lib->workDir(id) / "words-000.json"), 1);

  // The first record makes the folder a book: the library's folder is flushed after it.
  int firsts = 0;
  for (const auto& [tid, list] : calls) {
    for (std::size_t r = 0; r < list.size() && firsts == 0; ++r) {
      if (!has(list[r], "rename", "\"" + (dir / "meta.json").string() + "\"")) continue;
      ++firsts;
      std::size_t folder = r + 1;
      while (folder < list.size() && !syncs(list[folder], dir)) ++folder;
      EXPECT_TRUE(folderSyncedNext(list, folder, lib->root())) << "the library is flushed after the first record";
    }
  }
  EXPECT_EQ(firsts, 1);

  // The removal: the pair folder renamed out of the library, the library flushed; the folder
  // deleted, the library flushed again.
  int removals = 0;
  for (const auto& [tid, list] : calls) {
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (!has(list[r], "rename", "\"" + dir.string() + "\", \"" + gone.string() + "\"")) continue;
      ++removals;
      EXPECT_TRUE(folderSyncedNext(list, r, lib->root())) << "the rename is flushed at once";
      std::size_t last = r;  // the folder's own deletion, its contents' before it
      for (std::size_t i = r; i < list.size(); ++i) {
        if ((list[i].starts_with("rmdir(") || list[i].starts_with("unlinkat(") || list[i].starts_with("unlink(")) &&
            list[i].find(gone.string()) != std::string::npos) {
          last = i;
        }
      }
      ASSERT_GT(last, r) << "the folder is deleted";
      EXPECT_TRUE(folderSyncedNext(list, last, lib->root())) << "the library is flushed after the deletion";
    }
  }
  EXPECT_EQ(removals, 1);
}

}  // namespace
}  // namespace tv
