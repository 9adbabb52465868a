// Removing a pair whose folder is already gone, on both sides of the seam (Windows names that
// error differently from POSIX).
#include <gtest/gtest.h>

#include "library/library.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(LibraryRemove, AFolderAlreadyGoneIsSuccess) {
  test::TempDir tmp;
  auto lib = openLibrary(tmp / "library");
  ASSERT_TRUE(lib) << lib.error().text();
  const std::string id = "0123456789abcdef0123456789abcdef";
  test::writeFile((*lib)->pairDir(id) / "audio.mp3", "x");
  ASSERT_TRUE((*lib)->remove(id));
  EXPECT_FALSE(std::filesystem::exists((*lib)->pairDir(id)));
  const auto again = (*lib)->remove(id);
  EXPECT_TRUE(again) << again.error().text();
}

}  // namespace
}  // namespace tv
