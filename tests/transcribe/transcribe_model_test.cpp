// The model's path as the speech tool, run in the work folder, gets it.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "fakes/temp_dir.h"
#include "transcribe/transcribe.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class SpeechModelArgument : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "library" / "pair" / "work");
    fs::create_directories(dir / "engine");
    test::writeText(dir / "engine" / "ggml-base.en.bin", "model");
  }
  test::TempDir dir;
  fs::path work = dir / "library" / "pair" / "work";
  fs::path model = dir / "engine" / "ggml-base.en.bin";
};

TEST_F(SpeechModelArgument, RelativeToTheWorkFolderWhenThatLeadsToTheModel) {
  const auto arg = speechModelArgument(model, work);
  ASSERT_TRUE(arg) << arg.error().text();
  EXPECT_EQ(*arg, pathToUtf8(fs::path("..") / ".." / ".." / "engine" / "ggml-base.en.bin"));
  // Spelled with "." and ".." in the given paths, the answer is the same.
  const auto spelled = speechModelArgument(dir / "engine" / "." / ".." / "engine" / "ggml-base.en.bin",
                                           dir / "library" / "pair" / "work" / ".");
  ASSERT_TRUE(spelled);
  EXPECT_EQ(*spelled, *arg);
}

TEST_F(SpeechModelArgument, WholePathWhenNoRelativeFormLeadsThere) {
  // A model that is not there: its whole path, so that the tool names what it could not open.
  const auto missing = speechModelArgument(dir / "engine" / "other.bin", work);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, pathToUtf8(dir / "engine" / "other.bin"));

  // The work folder reached through a link: ".." from it leads elsewhere than the names say.
  std::error_code ec;
  fs::create_directory_symlink(dir / "library" / "pair", dir / "linked", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const auto viaLink = speechModelArgument(model, dir / "linked" / "work");
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(*viaLink, pathToUtf8(model));
}

}  // namespace
}  // namespace tv
