// The log file: one event a line, whatever the message holds; rotation at the size limit into
// one old file, never splitting a line; appends from many threads at once, across rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "log/log.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// 2026-01-01T01:00:00.5+01:00
Time at() { return Time{1767225600, 500000000, 3600}; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogLine, OneLineWhateverTheMessageHolds) {
  const struct {
    const char* name;
    std::string kind, message, line;
  } rows[] = {
      {"plain", "sync", "the sync of \"Emma\" failed: couldn't read the audio",
       "2026-01-01T01:00:00.5+01:00 sync the sync of \"Emma\" failed: couldn't read the audio\n"},
      {"line feeds", "error", "first\nsecond\n", "2026-01-01T01:00:00.5+01:00 error first\\nsecond\\n\n"},
      {"carriage returns and tabs", "error", "a\r\nb\tc", "2026-01-01T01:00:00.5+01:00 error a\\r\\nb\\tc\n"},
      {"other control characters", "error", std::string("bell\x07 nul") + '\0' + "del\x7f",
       "2026-01-01T01:00:00.5+01:00 error bell\\x07 nul\\x00del\\x7f\n"},
      {"not UTF-8", "error", "caf\xe9!", "2026-01-01T01:00:00.5+01:00 error caf\xef\xbf\xbd!\n"},
      {"UTF-8 and backslashes kept", "intake", "C:\\Users\\Zoë\\Bücher.epub",
       "2026-01-01T01:00:00.5+01:00 intake C:\\Users\\Zoë\\Bücher.epub\n"},
      {"a line break in the kind", "a\nb", "m", "2026-01-01T01:00:00.5+01:00 a\\nb m\n"},
      {"empty message", "start", "", "2026-01-01T01:00:00.5+01:00 start \n"},
  };
  for (const auto& row : rows) EXPECT_EQ(logLine(at(), row.kind, row.message), row.line) << row.name;
}

class LogRotation : public ::testing::Test {
 protected:
  fs::path file() const { return tmp / "log.txt"; }
  fs::path old() const { return tmp / "log.txt.1"; }
  std::string current() const { return test::readText(file()); }
  std::string previous() const { return test::readText(old()); }

  test::TempDir tmp;
};

TEST_F(LogRotation, RotatesOnlyWhenTheNextLinePassesTheLimit) {
  const std::size_t len = logLine(at(), "k", "line 0").size();
  LogFile log(file(), 3 * len);
  EXPECT_EQ(log.oldPath(), old());
  for (int i = 0; i < 3; ++i) log.write(at(), "k", "line " + std::to_string(i));
  // Exactly at the limit: still one file.
  EXPECT_EQ(fs::file_size(file()), 3 * len);
  EXPECT_FALSE(fs::exists(old()));

  log.write(at(), "k", "line 3");
  EXPECT_EQ(linesOf(previous()).size(), 3u);
  EXPECT_EQ(current(), logLine(at(), "k", "line 3"));

  // One byte short of the limit is also full for a line that does not fit.
  LogFile small(tmp / "small.txt", 2 * len - 1);
  small.write(at(), "k", "line 0");
  small.write(at(), "k", "line 1");
  EXPECT_EQ(test::readText(tmp / "small.txt.1"), logLine(at(), "k", "line 0"));
  EXPECT_EQ(test::readText(tmp / "small.txt"), logLine(at(), "k", "line 1"));
}

TEST_F(LogRotation, KeepsOneOldFileAndReadsOldestFirst) {
  const std::size_t len = logLine(at(), "k", "line 00").size();
  LogFile log(file(), 2 * len);
  for (int i = 10; i < 17; ++i) log.write(at(), "k", "line " + std::to_string(i));
  // 10 11 | 12 13 | 14 15 | 16: the two newest files are left.
  EXPECT_EQ(previous(), logLine(at(), "k", "line 14") + logLine(at(), "k", "line 15"));
  EXPECT_EQ(current(), logLine(at(), "k", "line 16"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"log.txt", "log.txt.1"}));

  auto text = log.read();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, previous() + current());
}

TEST_F(LogRotation, ALineLongerThanTheLimitStandsAlone) {
  LogFile log(file(), 64);
  log.write(at(), "k", "short");
  log.write(at(), "k", std::string(200, 'x'));
  log.write(at(), "k", "after");
  EXPECT_EQ(previous(), logLine(at(), "k", std::string(200, 'x')));
  EXPECT_EQ(current(), logLine(at(), "k", "after"));
}

TEST_F(LogRotation, MissingFilesReadAsEmptyAndAnUnwritablePlaceIsNoFault) {
  LogFile fresh(file());
  auto text = fresh.read();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "");

  // The log's folder is a file: every write is lost, none throws.
  test::writeText(tmp / "blocker", "x");
  LogFile lost(tmp / "blocker" / "log.txt", 10);
  for (int i = 0; i < 3; ++i) lost.write(at(), "k", "gone");
  EXPECT_EQ(test::readText(tmp / "blocker"), "x");
}

// Threads append at once with a limit that forces many rotations: every line lands whole in one
// file, no file passes the limit, and each thread's lines keep their order.
TEST_F(LogRotation, ConcurrentWritersAcrossRotations) {
  constexpr int kThreads = 8;
  constexpr std::size_t kLines = 400;
  const std::size_t limit = 4096;
  LogFile log(file(), limit);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (std::size_t i = 0; i < kLines; ++i) {
          // Lines of varying length, so the limit falls at different places.
          log.write("t" + std::to_string(t), std::to_string(i) + " " + std::string(i % 37, 'x'));
        }
      });
    }
  }
  for (const auto& path : {file(), old()}) {
    EXPECT_LE(fs::file_size(path), limit) << path;
    const std::string text = test::readText(path);
    ASSERT_FALSE(text.empty()) << path;
    EXPECT_EQ(text.back(), '\n') << path;
  }
  auto text = log.read();
  ASSERT_TRUE(text);
  std::map<std::string, std::size_t> last;
  std::size_t count = 0;
  for (const std::string& line : linesOf(*text)) {
    std::istringstream in(line);
    std::string stamp, kind, number, filler;
    in >> stamp >> kind >> number;
    ASSERT_TRUE(parseRfc3339(stamp)) << line;
    ASSERT_EQ(kind.front(), 't') << line;
    const std::size_t n = std::stoul(number);
    std::getline(in, filler);
    EXPECT_EQ(filler, " " + std::string(n % 37, 'x')) << line;
    if (auto it = last.find(kind); it != last.end()) {
      EXPECT_GT(n, it->second) << line;
    }
    last[kind] = n;
    ++count;
  }
  // Two files' worth of lines of about 40 bytes.
  EXPECT_GT(count, limit / 64);
}

TEST(ProcessLog, EventsGoToTheLogSetAtStartUp) {
  test::TempDir tmp;
  setLog(nullptr);
  logEvent("sync", "nowhere");  // no log: nothing, no fault
  auto log = std::make_shared<LogFile>(tmp / "log.txt");
  setLog(log);
  EXPECT_EQ(currentLog(), log);
  logEvent("sync", "the sync of \"A\" failed: x");
  logError("a work item failed:\nboom");
  setLog(nullptr);
  const auto lines = linesOf(test::readText(tmp / "log.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" sync the sync of \"A\" failed: x"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" error a work item failed:\\nboom"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tv
