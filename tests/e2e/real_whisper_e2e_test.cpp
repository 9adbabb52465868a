// The sync with the real whisper-cli (built by scripts/build-whisper from whisper.cpp's source)
// and a generated random-weight model: the tool's own command line, progress lines, JSON,
// exit statuses and error lines, through the running program. The model's words do not depend
// on the audio: every 30-second window of the tool decodes to "Once upon a time,".
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "library/library.h"
#include "support/book_fixture.h"
#include "support/program.h"
#include "transcribe/tools.h"
#include "transcribe/words.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kControl = "http://127.0.0.1:8766";

class RealWhisperE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inNetns()) GTEST_SKIP() << "starts the program: run inside scripts/in-netns";
    if (std::string(TV_REAL_WHISPER).empty()) {
      GTEST_FAIL() << "no real whisper-cli: configure with -DTAVRUNE_REAL_WHISPER=$(scripts/build-whisper | tail -1) "
                      "(scripts/test does)";
    }
    makeModel();
    // Each run of the tool notes its pid (exec keeps it), so the test can count and hold them;
    // while tmp/hold-second exists, the second run stops itself before the tool starts.
    const std::string runs = "'" + (tmp / "runs").string() + "'";
    whisper = test::shellTool(tmp / "whisper-cli", "echo $$ >> " + runs + "\nif [ -e '" +
                                                       (tmp / "hold-second").string() + "' ] && [ $(wc -l < " + runs +
                                                       ") -eq 2 ]; then kill -STOP $$; fi\n"
                                                       "exec '" TV_REAL_WHISPER "' \"$@\"");
  }

  void makeModel() const {
    ASSERT_EQ(test::shell("'" TV_MAKE_WHISPER_MODEL "' '" + model.string() + "' 7 && echo ok"), "ok\n");
  }

  void addBook(double length) {
    auto lib = *openLibrary(tmp / "data" / "library");
    book = test::TestBook("Tones")
               .audioName("audio.flac")
               .durationSec(length)
               .audio([&](const fs::path& audio) {
                 test::toneBursts(audio, length, {{2.0, 2.5}, {1250.0, 1251.0}});
               })
               .fileIn(*lib);
    dir = lib->pairDir(book.pairId);
  }

  std::map<std::string, std::string> env() const {
    return {{"TAVRUNE_PC_DATA", (tmp / "data").string()},
            {"TAVRUNE_PC_NO_BROWSER", "1"},
            {"TAVRUNE_WHISPER", whisper.string()},
            {"TAVRUNE_FFMPEG", ffmpeg.string()},
            {"TAVRUNE_MODEL", model.string()}};
  }

  // The pids of the tool's runs so far.
  std::vector<int> runs() const {
    std::istringstream text(fs::exists(tmp / "runs") ? test::readText(tmp / "runs") : "");
    std::vector<int> pids;
    for (int pid; text >> pid;) pids.push_back(pid);
    return pids;
  }

  // The record on disk once done (synced or failed), or nothing when the limit passed.
  std::optional<Book> waitDone(std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto b = decodeBook(test::readText(dir / "meta.json")); b && (b->synced() || !b->error.empty())) return *b;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  test::TempDir tmp;
  fs::path model = tmp / "tiny-random.bin";
  fs::path whisper;
  fs::path ffmpeg = TV_FFMPEG;
  Book book;
  fs::path dir;
};

// The words of one chunk, as the model says them: four to a window, all of them within the
// chunk's own span (the tool places them by the audio's loudness within each window).
void expectChunkWords(const std::vector<TimedWord>& words, double from, double to, std::size_t windows) {
  ASSERT_EQ(words.size(), 4 * windows) << "chunk at " << from;
  const char* texts[] = {"Once", "upon", "a", "time,"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].text, texts[i % 4]) << from << " + word " << i;
    EXPECT_GE(words[i].start, from) << i;
    EXPECT_LE(words[i].end, to) << i;
    EXPECT_LE(words[i].start, words[i].end) << i;
    if (i > 0) {
      EXPECT_GE(words[i].start, words[i - 1].start) << i;
    }
  }
  // The last window runs past the input: its words are held to the chunk's end.
  EXPECT_DOUBLE_EQ(words.back().end, to);
}

// Two chunks (the second 285 s: nine and a half windows of the tool), progress on the board,
// the program killed while its run of the tool for the second chunk is held (stopped before the
// tool starts, so the kill cannot come too late however loaded the machine), and the resumed
// sync.
TEST_F(RealWhisperE2E, TwoChunksSyncWithProgressAndResumeAfterAKill) {
  addBook(1485);
  const fs::path work = dir / "work";
  std::vector<double> seen;
  int second = 0;
  test::writeText(tmp / "hold-second", "");
  {
    test::Program p(TV_PROGRAM, env());
    ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
    static const std::regex progressPattern(R"("state":"transcribing","progress":([0-9.e+-]+))");
    // The board through the first chunk, until the tool has started on the second.
    for (int i = 0; i < 6000 && runs().size() < 2; ++i) {
      const std::string state = test::shell("curl -s -m 60 " + kControl + "/api/state");
      std::smatch m;
      if (std::regex_search(state, m, progressPattern)) seen.push_back(std::stod(m.str(1)));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(runs().size(), 2u) << p.err();
    second = runs()[1];
    ASSERT_EQ(::kill(second, SIGSTOP), 0);
    p.kill();
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (::kill(second, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(second, 0), 0) << "the tool dies with the program";
  for (double f : seen) {
    EXPECT_GE(f, 0);
    EXPECT_LE(f, 1);
  }
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 0.5; }))
      << "the tool's own progress through the first chunk";
  ASSERT_TRUE(fs::exists(work / "words-000.json"));
  ASSERT_FALSE(fs::exists(work / "words-001.json"));
  const std::string first = test::readText(work / "words-000.json");
  const std::size_t before = runs().size();
  fs::remove(tmp / "hold-second");

  test::Program again(TV_PROGRAM, env());
  auto done = waitDone(180s);
  ASSERT_TRUE(done) << again.err();
  ASSERT_TRUE(done->synced()) << done->error;
  EXPECT_EQ(runs().size() - before, 1u) << "the finished chunk is not done again";
  const std::string text = test::readText(dir / "words.json");
  ASSERT_TRUE(text.starts_with(first.substr(0, first.size() - 1))) << "the stored chunk's words come first";
  auto words = parseWords(text);
  ASSERT_TRUE(words) << words.error().text();
  const auto split = std::find_if(words->begin(), words->end(), [](const TimedWord& w) { return w.start >= 1200; });
  expectChunkWords({words->begin(), split}, 0, 1200, 40);
  expectChunkWords({split, words->end()}, 1200, 1485, 10);
}

// What the real tool says when it cannot go on becomes the sync's error, on the page and in
// the log.
TEST_F(RealWhisperE2E, ToolFailuresAreTheSyncsError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"a model file that is not a model", [&] { test::writeText(model, "not a model\n"); },
       "the speech engine stopped: failed to initialize whisper context"},
      {"a chunk the tool cannot read",
       [&] {
         // FFmpeg cuts the chunk, then it is spoilt.
         ffmpeg =
             test::shellTool(tmp / "ffmpeg", "'" TV_FFMPEG "' \"$@\" || exit\nfor a; do last=$a; done\n"
                                             "case $last in *chunk.wav) printf 'RIFF----WAVEjunk' > \"$last\";; esac");
       },
       "the speech engine wrote no transcript: failed to read audio file 'chunk.wav'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "data");
    makeModel();
    addBook(20);
    c.arrange();
    test::Program p(TV_PROGRAM, env());
    ASSERT_TRUE(p.waitForOutput("Close it to quit.\n")) << p.err();
    auto done = waitDone(60s);
    ASSERT_TRUE(done) << p.err();
    EXPECT_EQ(done->error, c.want);
    EXPECT_NE(test::readText(tmp / "data" / "log.txt").find(c.want), std::string::npos);
    const std::string state = test::shell("curl -s -m 60 " + kControl + "/api/state");
    EXPECT_NE(state.find("\"error\":\"" + c.want + "\""), std::string::npos) << state;
    p.kill();
  }
}

}  // namespace
}  // namespace tv
