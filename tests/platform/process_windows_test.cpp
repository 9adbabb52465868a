// The Windows side of the process runner: the run ends when the child does (run under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support.h"

namespace tv::platform {
namespace {

using test::helperPath;

// The child starts a grandchild that inherits its output pipe and runs until killed, then
// exits at once. The run must end with the child (not wait for the grandchild's end of the
// pipe), and the grandchild must be gone with it.
TEST(RunProcessWindows, EndsWhenTheChildEndsWhateverItLeftRunning) {
  using Outcome = std::pair<Result<int>, std::vector<std::string>>;
  auto done = std::make_shared<std::promise<Outcome>>();
  auto outcome = done->get_future();
  // Detached, so that a run that never ends fails the test with a message rather than hang it.
  std::thread([done] {
    ProcessSpec command;
    command.program = helperPath();
    command.args = {"spawn", "pid", "forever"};
    std::vector<std::string> lines;
    auto status = runProcess(command, {}, [&](std::string_view l) { lines.emplace_back(l); });
    done->set_value({std::move(status), std::move(lines)});
  }).detach();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << "the run is still waiting for a grandchild that holds the output pipe";
  auto [status, lines] = outcome.get();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 0);
  // The grandchild may have been ended before it wrote its id; when it did write it, it must
  // not be running any more.
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("pid:")) << line;
    const DWORD pid = static_cast<DWORD>(std::stoul(line.substr(4)));
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) continue;  // gone already
    EXPECT_EQ(WaitForSingleObject(h, 10'000), WAIT_OBJECT_0) << "the grandchild " << pid << " still runs";
    CloseHandle(h);
  }
}

// CreateProcessW takes neither a program nor a folder past MAX_PATH: a data folder of over 300
// characters holds the tools and the work folders they run in.
class RunProcessLongPath : public test::FolderTest {};

TEST_F(RunProcessLongPath, StartsAProgramInAFolderPastMaxPath) {
  std::filesystem::path folder = dir_;
  while (folder.native().size() < 320) {
    folder /= pathFromUtf8("a folder name of some fifty characters, Zoë 東京 xx");
    ASSERT_TRUE(CreateDirectoryW(longPath(folder).c_str(), nullptr));
  }
  const auto program = folder / "argv_echo.exe";
  ASSERT_TRUE(CopyFileW(longPath(helperPath()).c_str(), longPath(program).c_str(), FALSE));
  ProcessSpec command;
  command.program = program;
  command.workingDir = folder;
  command.args = {"touch:made-here.txt", "out:ran"};
  std::vector<std::string> lines;
  auto status = runProcess(command, {}, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"ran"});
  EXPECT_NE(GetFileAttributesW(longPath(folder / "made-here.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the child ran in the given folder";
  // The tree is too long for the fixture's own clean-up.
  for (auto p = folder; p != dir_; p = p.parent_path()) {
    DeleteFileW(longPath(p / "made-here.txt").c_str());
    DeleteFileW(longPath(p / "argv_echo.exe").c_str());
    RemoveDirectoryW(longPath(p).c_str());
  }
}

}  // namespace
}  // namespace tv::platform
