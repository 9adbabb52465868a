/*
 * Runs showFatal on string streams in place of a console and compares both what it prints and what
 * it leaves unread. A prompt at the wrong time, or a line too many taken from the input, therefore
 * shows as a plain mismatch in its row.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/console.h"

namespace tv::platform {
namespace {

TEST(Console, ShowFatalWaitsOnlyInAConsoleOfItsOwn) {
  const struct {
    const char* name;
    bool ownedAlone;
    const char* input;
    const char* wantOut;
    const char* wantLeft;  // what stays unread on the input
  } rows[] = {
      {"shared with a shell: no wait, nothing read", false, "typed\n", "mkdir C:\\Zoë: access denied\n", "typed\n"},
      {"owned alone: the prompt, then one line read", true, "\nlater\n",
       "mkdir C:\\Zoë: access denied\nPress Enter to close this window.\n", "later\n"},
      {"owned alone, input closed: no hang", true, "",
       "mkdir C:\\Zoë: access denied\nPress Enter to close this window.\n", ""},
  };
  for (const auto& row : rows) {
    std::ostringstream out;
    std::istringstream in(row.input);
    showFatal("mkdir C:\\Zoë: access denied", row.ownedAlone, out, in);
    EXPECT_EQ(out.str(), row.wantOut) << row.name;
    // Collects the input from where showFatal stopped: of "\nlater\n" the first line end is used
    // up and "later\n" remains.
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, row.wantLeft) << row.name;
  }
}

}  // namespace
}  // namespace tv::platform
