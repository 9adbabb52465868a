// A second launch while the first copy works: it must end without touching the first copy's
// files, whatever they hold at that moment (here the work folder of a re-sync, which the
// library's repairs at open would take for the leftover of a killed one).
#include <gtest/gtest.h>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::curl;
using test::kControl;

class SecondCopy : public test::IntakeE2E {
 protected:
  // The state document's entry for a book, or null.
  nlohmann::json listed(const std::string& pairId) {
    for (const auto& b : books()) {
      if (b.value("pairId", "") == pairId) return b;
    }
    return nullptr;
  }
};

TEST_F(SecondCopy, LaunchedDuringAReSyncLeavesTheRunningSyncAlone) {
  const Book b = test::TestBook("Again")
                     .audioName("audio.flac")
                     .durationSec(20)
                     .audio([](const fs::path& audio) {
                       test::toneBursts(audio, 20, {{2.0, 2.5}});
                     })
                     .synced(R"([{"text":"old","start":1,"end":2}])")
                     .fileIn(*lib);
  const fs::path release = tmp / "release";
  // The speech tool stops half-way, its chunk in the work folder, until the test lets it go.
  fake.setScript("hold-at 50 " + release.string() + "\n");
  startWithEngine();
  ASSERT_EQ(curl("-X POST " + kControl + "/api/books/" + b.pairId + "/retry").status, 204);
  const fs::path work = lib->workDir(b.pairId);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(tmp / "release.held"); })) << books().dump();
  ASSERT_TRUE(fs::exists(work / "chunk.wav"));

  test::Program second(TV_PROGRAM, {{"TAVRUNE_PC_DATA", data().string()},
                                    {"TAVRUNE_PC_NO_BROWSER", "1"},
                                    {"PATH", "/nonexistent"},
                                    {"TAVRUNE_WHISPER", TV_FAKE_WHISPER},
                                    {"TAVRUNE_FFMPEG", TV_FFMPEG},
                                    {"TAVRUNE_MODEL", fake.engine.model.string()}});
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out(), "");
  EXPECT_TRUE(fs::exists(work / "chunk.wav")) << "the second copy took the running copy's work folder";

  test::writeFile(release, "");
  ASSERT_TRUE(waitUntil([&] {
    const auto entry = listed(b.pairId);
    return entry.contains("error") || (entry.contains("wordsSha") && !entry.contains("status"));
  })) << books().dump();
  const auto entry = listed(b.pairId);
  EXPECT_FALSE(entry.contains("error")) << entry.dump();
  EXPECT_EQ(test::readText(lib->wordsPath(b)), R"([{"text":"tone","start":2,"end":2.5}])");
  EXPECT_EQ(entry.value("wordsSha", ""), sha256Hex(test::readText(lib->wordsPath(b))));
  EXPECT_EQ(fake.runs().size(), 1u) << "the second copy started no sync of its own";
}

}  // namespace
}  // namespace tv
