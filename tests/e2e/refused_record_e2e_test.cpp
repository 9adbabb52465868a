// A library on a small volume of its own that fills up, the log beside it on a disk with room:
// a failure that the disk refused to record is shown on the page, the log says that the
// record could not be saved and what a restart will bring back, and the restart says in the
// log what it started again by itself.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::curl;
using test::kControl;

class FullLibrary : public test::IntakeE2E {
 protected:
  void SetUp() override {
    IntakeE2E::SetUp();
    if (IsSkipped()) return;
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs a mount namespace: " << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", library().c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0) << std::strerror(errno);
    lib = *openLibrary(library());
  }
  void TearDown() override {
    program.reset();
    ::umount2(library().c_str(), MNT_DETACH);
  }

  fs::path library() const { return data() / "library"; }
  std::string logText() const { return test::readAll(data() / "log.txt"); }

  nlohmann::json listed(const std::string& pairId) {
    for (const auto& b : books()) {
      if (b.value("pairId", "") == pairId) return b;
    }
    return nullptr;
  }
};

TEST_F(FullLibrary, ARecordTheDiskRefusedIsNamedInTheLogAndItsResumptionToo) {
  const Book b = test::TestBook("Full")
                     .audioName("audio.flac")
                     .durationSec(20)
                     .audio([](const fs::path& audio) {
                       test::toneBursts(audio, 20, {{2.0, 2.5}});
                     })
                     .fileIn(*lib);
  test::shell("dd if=/dev/zero of='" + (library() / "filler").string() + "' bs=4k 2>/dev/null");
  startWithEngine();
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
  const std::string error = listed(b.pairId)["error"];
  EXPECT_TRUE(error.starts_with("ffmpeg failed: ") && error.ends_with(": No space left on device")) << error;
  const std::string refusal = "the record of \"Full\" (" + b.pairId + ") couldn't be saved: ";
  ASSERT_TRUE(waitUntil([&] { return logText().find(refusal) != std::string::npos; })) << logText();
  const std::string log = logText();
  const std::string line = log.substr(log.find(refusal), log.find('\n', log.find(refusal)) - log.find(refusal));
  EXPECT_TRUE(line.ends_with(": No space left on device; the page shows it, but a restart brings back the older "
                             "record on disk"))
      << line;

  // The restart finds the older record, which waits for its sync: it starts again, and says so.
  program.reset();
  startWithEngine();
  ASSERT_TRUE(waitUntil([&] { return logText().find("the sync of \"Full\" is resumed") != std::string::npos; }))
      << logText();

  // Room again: Try again syncs it.
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("error"); })) << books().dump();
  fs::remove(library() / "filler");
  EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + b.pairId + "/retry").status, 204);
  ASSERT_TRUE(waitUntil([&] { return listed(b.pairId).contains("wordsSha"); })) << books().dump();
}

}  // namespace
}  // namespace tv
