// The Windows side of the surroundings seam and of the command-line text (run under Wine).
#include <gtest/gtest.h>

#include "platform/windows_text.h"
#include "support.h"

#include <shellapi.h>  // after windows.h

namespace tv::platform {
namespace {

using test::ScopedEnv;
using V = std::optional<std::string>;

using DataFolderWindows = test::FolderTest;

// Each row sets both variables and names the folder that must come out: TAVRUNE_PC_DATA first,
// then LocalAppData with the program's own folder added, then the temporary folder. An empty value
// has to count as no value in either place.
TEST_F(DataFolderWindows, FollowsTheEnvironment) {
  // The temporary folder is pointed at the fixture's folder, so the fallback is known.
  const std::string tmp = pathToUtf8(dir_);
  const std::string fallback = pathToUtf8(dir_ / "Tavrune PC");
  const struct {
    const char* name;
    V data, local;
    std::string want;
  } rows[] = {
      {"LocalAppData", {}, "C:\\Users\\Zoë\\AppData\\Local", "C:\\Users\\Zoë\\AppData\\Local\\Tavrune PC"},
      {"TAVRUNE_PC_DATA wins, taken as it is", "D:\\data ü", "C:\\Local", "D:\\data ü"},
      {"empty TAVRUNE_PC_DATA ignored", "", "C:\\Local", "C:\\Local\\Tavrune PC"},
      {"empty LocalAppData: temporary folder", {}, "", fallback},
      {"no LocalAppData: temporary folder", {}, {}, fallback},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The four guards last for one row, so no value reaches the next. TMP and TEMP are set
    // together because Windows looks at TMP before TEMP when asked for the temporary folder.
    ScopedEnv data("TAVRUNE_PC_DATA", row.data), local("LocalAppData", row.local), t1("TMP", tmp), t2("TEMP", tmp);
    // Only the result is normalised, so a row's wanted path must already be in normal form, with
    // backslashes and no doubled separators.
    EXPECT_EQ(pathToUtf8(dataFolder().lexically_normal()), row.want);
  }
}

TEST(SystemWindows, EnvironmentIsUtf8) {
  {
    // The emoji lies outside the 16-bit range and takes two UTF-16 units, so a conversion working
    // unit by unit would break here. The inner scope ends the guard, and the check after it needs
    // the variable to be gone again.
    ScopedEnv v("TV_TEST_VALUE", "Zoë 日本 😀");
    EXPECT_EQ(getEnv("TV_TEST_VALUE"), V("Zoë 日本 😀"));
  }
  EXPECT_EQ(getEnv("TV_TEST_VALUE"), std::nullopt);
  // Set but empty must stay distinct from unset: the data folder rules fall through on both, but
  // that choice is the caller's and not getEnv's.
  ScopedEnv empty("TV_TEST_VALUE", "");
  EXPECT_EQ(getEnv("TV_TEST_VALUE"), V(""));
}

TEST(SystemWindows, HostName) {
  const std::string name = hostName();
  EXPECT_FALSE(name.empty());
  // A std::string can carry a NUL without notice, so this catches a terminator or unused buffer
  // space counted into the name.
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(WindowsText, QuoteArgument) {
  const struct {
    const wchar_t* in;
    const wchar_t* want;
  } rows[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\b", L"a\\b"},
      {L"trail\\", L"trail\\"},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a b\\\\", L"\"a b\\\\\\\\\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"\\\\server\\share x", L"\"\\\\server\\share x\""},
      {L"Zoë", L"Zoë"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(quoteArgument(row.in), row.want) << narrow(row.in);
  }
}

TEST(WindowsText, CommandLineSplitsBack) {
  // The system's own splitter must give back every argument unchanged.
  const std::vector<std::string> args = {"C:\\Program Files\\tool dir\\tool.exe",
                                         "",
                                         "a b",
                                         "trail\\",
                                         "blank \\",
                                         "q\"uote",
                                         "\\\"",
                                         "\\\\\"x",
                                         "Zoë 日本",
                                         "\t",
                                         "a\\\\b c\\\\",
                                         "\"\""};
  const std::wstring line = commandLine(args);
  int argc = 0;
  // The system reads the first argument by simpler rules, without backslash escapes, so the list
  // starts with a plain program path and keeps the hard cases for later places.
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < argc; ++i) got.push_back(narrow(argv[i]));
  // The array and its strings are one block, so the arguments are copied out before this single
  // call frees them.
  LocalFree(argv);
  EXPECT_EQ(got, args) << narrow(line);
}

TEST(WindowsText, ProgramNameIsQuotedWhole) {
  EXPECT_EQ(commandLine({"C:\\tools\\a.exe", "x"}), L"C:\\tools\\a.exe x");
  EXPECT_EQ(commandLine({"C:\\my tools\\a.exe"}), L"\"C:\\my tools\\a.exe\"");
}

TEST(WindowsText, Utf16RoundTrip) {
  const std::string text = "ascii Zoë 日本語 😀";
  EXPECT_EQ(widen(text), L"ascii Zoë 日本語 \U0001F600");
  EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
  // The byte FF cannot occur in UTF-8, so it turns into U+FFFD, which is EF BF BD when narrowed:
  // invalid text does not survive the round trip unchanged. The blank after each escape also ends
  // it, as the b of byte would be read as another hex digit.
  EXPECT_EQ(narrow(widen("bad \xff byte")), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace tv::platform
