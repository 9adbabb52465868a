// The running program's log: start-up, a refused ebook, a failed preparation and a failed sync
// each leave one line in the data folder's log.txt, and "GET /api/log" answers the same text.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

using Json = nlohmann::json;

class LogE2E : public test::IntakeE2E {
 protected:
  std::string logText() const { return test::readAll(data() / "log.txt"); }

  // Waits until the log holds a line with text; that line, or "" when none came.
  std::string waitForLine(const std::string& text) {
    std::string found;
    waitUntil([&] {
      std::istringstream in(logText());
      for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) found = line;
      }
      return !found.empty();
    });
    return found;
  }

  // Every line is one event: a time, a kind word and the message.
  static void expectWellFormed(const std::string& log) {
    static const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d) [a-z]+ .*)");
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    EXPECT_EQ(log.back(), '\n');
  }
};

TEST_F(LogE2E, StartAndFailedIntakeAreLoggedAndServed) {
  startWithEngine();
  const std::string started = waitForLine(" start ");
  EXPECT_NE(started.find(" start Tavrune for PC 1.0.0 started; data folder " + data().string()), std::string::npos)
      << started;
  EXPECT_NE(started.find("the engine is ready"), std::string::npos) << started;

  const auto refused = upload("r1", "Not a book.epub", text("notes.epub", "plain text"));
  EXPECT_EQ(refused.status, 400);
  const std::string refusal = waitForLine(" intake the ebook Not a book.epub was refused: ");
  EXPECT_FALSE(refusal.empty()) << logText();

  uploadAll("b1", {{"Book.epub", epub("book.epub", "Broken Parts", "Ada Lovelace")},
                   {"Part 1.mp3", text("p1.mp3", "this is a text file, not audio\n")}});
  ASSERT_EQ(add("b1").status, 200);
  const std::string failed = waitForLine(" intake adding \"Broken Parts\" failed: couldn't read the audio: ");
  EXPECT_FALSE(failed.empty()) << logText();

  const std::string log = logText();
  expectWellFormed(log);
  const auto served = test::curl("-H 'Origin: " + test::kControl + "' " + test::kControl + "/api/log");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(test::headerOf(served, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(served.body.substr(0, log.size()), log);
  // The same guard as every other route.
  EXPECT_EQ(test::curl("-H 'Origin: http://attacker.example' " + test::kControl + "/api/log").status, 403);
  EXPECT_EQ(program->out(), "Tavrune for PC is running at http://127.0.0.1:8766/\n"
                            "Keep this window open while syncing or sending. Close it to quit.\n");
}

TEST_F(LogE2E, FailedSyncIsLogged) {
  fake.setScript("say first line\\nsecond line\\n\nexit 10\n");
  startWithEngine();
  uploadAll("b1", {{"Book.epub", epub("book.epub", "Quiet Tones", "Ada Lovelace")},
                   {"a.mp3", tones("a.mp3", 2, {{0.5, 1.0}})}});
  ASSERT_EQ(add("b1").status, 200);
  std::string error;
  ASSERT_TRUE(waitUntil([&] {
    const Json b = books();
    if (b.size() == 1 && b[0].contains("error")) error = b[0]["error"];
    return !error.empty();
  })) << books().dump();
  const std::string line = waitForLine(" sync the sync of \"Quiet Tones\" failed: ");
  ASSERT_FALSE(line.empty()) << logText();
  // The book's error in full, its line breaks written as escapes.
  std::string flat;
  for (const char c : error) flat += c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(line.substr(line.find(" failed: ") + 9), flat) << line;
  expectWellFormed(logText());
}

}  // namespace
}  // namespace tv
