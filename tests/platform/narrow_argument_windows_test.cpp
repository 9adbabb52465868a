// The form of a path that a program reading its arguments narrow can open (run under Wine).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/narrow_argument.h"
#include "support.h"

namespace tv::platform {
namespace {

using NarrowArgument = test::FolderTest;

bool ascii(const std::string& s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

TEST_F(NarrowArgument, AsciiAsItIsShortNameOtherwiseNothing) {
  const auto folder = dir_ / pathFromUtf8("Zoë 東京");
  std::filesystem::create_directories(folder);
  const auto file = folder / pathFromUtf8("mödel.bin");
  std::ofstream(file) << "model";

  EXPECT_EQ(narrowArgument(pathFromUtf8("..\\..\\engine\\m.bin")), "..\\..\\engine\\m.bin");
  EXPECT_EQ(narrowArgument(pathFromUtf8("C:\\plain\\x.bin")), "C:\\plain\\x.bin");

  const auto shortName = narrowArgument(file);
  ASSERT_TRUE(shortName.has_value()) << "no short name for " << pathToUtf8(file);
  EXPECT_TRUE(ascii(*shortName)) << *shortName;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(*shortName), file)) << *shortName;

  // No file, so no short name; a relative name has none either.
  EXPECT_EQ(narrowArgument(folder / pathFromUtf8("ñone.bin")), std::nullopt);
  EXPECT_EQ(narrowArgument(pathFromUtf8("Zoë\\m.bin")), std::nullopt);
}

}  // namespace
}  // namespace tv::platform
