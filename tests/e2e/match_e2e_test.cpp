// Books synced before the match rate existed are rated once in the background after start, and
// the rate reaches the state document, meta.json and the pairs document the phone fetches.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "base/json_read.h"
#include "e2e/running_program.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::curl;
using test::kControl;

class MatchE2E : public test::RunningProgram {
 protected:
  static std::vector<std::string> tokens(const std::string& licence, std::size_t count) {
    std::ifstream in("/usr/share/common-licenses/" + licence);
    std::vector<std::string> out;
    for (std::string t; out.size() < count && in >> t;) {
      if (t.find_first_of("<>[]*_`#\\\"") == std::string::npos) out.push_back(t);
    }
    return out;
  }

  // A synced book whose ebook pandoc makes from `text` and whose word list heard `heard`.
  Book syncedBook(const std::string& title, const std::vector<std::string>& text,
                  const std::vector<std::string>& heard) {
    std::string md = "# One\n\n";
    for (const auto& w : text) md += w + " ";
    test::writeFile(tmp / "book.md", md + "\n");
    const auto epub = tmp / (title + ".epub");
    const std::string command = "pandoc '" + (tmp / "book.md").string() + "' --to epub3 -o '" + epub.string() +
                                "' --metadata title='" + title + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string words = "[";
    for (std::size_t i = 0; i < heard.size(); ++i) {
      words += (i ? ",{\"text\":\"" : "{\"text\":\"") + heard[i] + "\",\"start\":" + std::to_string(i) +
               ",\"end\":" + std::to_string(i) + ".5}";
    }
    words += "]";
    return test::TestBook(title).ebook(test::readAll(epub)).synced(words).fileIn(*lib);
  }
};

TEST_F(MatchE2E, OlderBooksAreRatedInTheBackgroundAndTheRateTravels) {
  const auto text = tokens("GPL-3", 1200);
  const Book right = syncedBook("Right", text, text);
  const Book wrong = syncedBook("Wrong", text, tokens("Artistic", 800));
  start();

  Json doc;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    auto v = parseJson(curl(kControl + "/api/state").body);
    ASSERT_TRUE(v);
    doc = *v;
    if (doc["books"].size() == 2 && doc["books"][0].contains("matchRate") && doc["books"][1].contains("matchRate"))
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(doc["books"].size(), 2u);
  ASSERT_TRUE(doc["books"][0].contains("matchRate")) << doc.dump();
  ASSERT_TRUE(doc["books"][1].contains("matchRate")) << doc.dump();
  const double wrongRate = doc["books"][1]["matchRate"].get<double>();
  EXPECT_LT(wrongRate, 0.1);

  // The record's last key, in the state document's book view and in meta.json.
  const std::string state = curl(kControl + "/api/state").body;
  EXPECT_NE(state.find("\"wordsSha\":\"" + right.wordsSha + "\",\"matchRate\":1}"), std::string::npos) << state;
  const std::string meta = test::readAll(lib->pairDir(right.pairId) / "meta.json");
  EXPECT_TRUE(meta.ends_with("  \"wordsSha\": \"" + right.wordsSha + "\",\n  \"matchRate\": 1\n}")) << meta;

  // What the phone receives: the word map's key order puts it between "format" and "source".
  test::writeFile(tmp / "send.json", "{\"phone\":\"\",\"books\":[\"" + right.pairId + "\",\"" + wrong.pairId + "\"]}");
  const auto sent = curl("-H 'Content-Type: application/json' --data-binary @'" + (tmp / "send.json").string() + "' " +
                         kControl + "/api/send");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sent.body, m, std::regex(R"re(\{"url":"([^"]*)"\}\n)re"))) << sent.body;
  const std::string pairs = curl(m[1].str() + "pairs").body;
  std::ostringstream low;
  low << wrongRate;
  EXPECT_NE(
      pairs.find("\"sha256\":\"" + right.wordsSha + "\",\"format\":\"words1\",\"matchRate\":1,\"source\":\"pc\"}"),
      std::string::npos)
      << pairs;
  EXPECT_NE(pairs.find("\"sha256\":\"" + wrong.wordsSha + "\",\"format\":\"words1\",\"matchRate\":" + low.str() +
                       ",\"source\":\"pc\"}"),
            std::string::npos)
      << pairs;
}

}  // namespace
}  // namespace tv
