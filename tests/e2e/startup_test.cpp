// Start-up as a user sees it: the banner, the data folder, the browser, a second copy, and the
// fatal line.
#include <gtest/gtest.h>

#include <regex>

#include "support/program.h"

namespace tv {
namespace {

using test::Program;
using test::shell;
using test::TempDir;
using test::writeFile;

const std::string kBanner = "Tavrune for PC is running at http://127.0.0.1:8766/\n"
                            "Keep this window open while syncing or sending. Close it to quit.\n";

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inNetns()) GTEST_SKIP() << "starts the program: run inside scripts/in-netns";
    // A stand-in browser launcher that notes each address it is given.
    writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (tmp / "opened").string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  }

  std::map<std::string, std::string> env(bool noBrowser) const {
    std::map<std::string, std::string> e{{"TAVRUNE_PC_DATA", (tmp / "data").string()},
                                         {"PATH", bin.string() + ":" + std::getenv("PATH")},
                                         {"TAVRUNE_WHISPER", "/nonexistent/whisper-cli"}};
    if (noBrowser) e["TAVRUNE_PC_NO_BROWSER"] = "1";
    return e;
  }

  // The addresses the stand-in browser was asked to open, once it has been asked n times.
  std::string opened(std::size_t n) const {
    for (int i = 0; i < 500; ++i) {
      const std::string text = test::readAll(tmp / "opened");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::readAll(tmp / "opened");
  }

  TempDir tmp;
  std::filesystem::path bin = tmp / "bin";
};

TEST_F(Startup, BannerDataFolderAndBrowser) {
  Program first(TV_PROGRAM, env(false), {"TAVRUNE_PC_NO_BROWSER"});
  ASSERT_TRUE(first.waitForOutput("Close it to quit.\n")) << first.err();
  EXPECT_EQ(first.out(), kBanner);
  EXPECT_EQ(first.err(), "");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "data" / "library"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "Tavrune PC"));
  EXPECT_EQ(opened(1), "http://127.0.0.1:8766/\n");
  EXPECT_EQ(shell("curl -s -m 60 -o /dev/null -w '%{http_code}' http://127.0.0.1:8766/"), "200");
}

TEST_F(Startup, SecondCopyOpensThePageAndEndsSilently) {
  Program first(TV_PROGRAM, env(true));
  ASSERT_TRUE(first.waitForOutput("Close it to quit.\n")) << first.err();
  // TAVRUNE_PC_NO_BROWSER keeps the first copy from opening a browser, but not the second.
  Program second(TV_PROGRAM, env(true));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "");
  EXPECT_EQ(opened(1), "http://127.0.0.1:8766/\n");
  EXPECT_TRUE(first.running());
  EXPECT_EQ(shell("curl -s -m 60 -o /dev/null -w '%{http_code}' http://127.0.0.1:8766/api/state"), "200");
}

TEST_F(Startup, DataFolderThatCannotBeCreatedIsFatal) {
  writeFile(tmp / "data", "a file where the data folder should be");
  Program p(TV_PROGRAM, env(true));
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.out(), "");
  const std::string err = p.err();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*data/library.*\n)"))) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tv
