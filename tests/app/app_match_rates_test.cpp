// The match rate through the sync job and the background pass: a real EPUB made by pandoc,
// real FFmpeg, and transcripts scripted for the fake speech tool from the book's own text, from
// another text, and from the book as an engine mishears it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "app/app.h"
#include "platform/digest.h"
#include "support/book_fixture.h"
#include "support/wait_for.h"
#include "transcribe/tools.h"

namespace tv {
namespace {

// A text every Debian system carries, as blank-separated tokens with their punctuation.
std::vector<std::string> tokens(const std::string& licence, std::size_t count) {
  std::ifstream in("/usr/share/common-licenses/" + licence);
  std::vector<std::string> out;
  for (std::string t; out.size() < count && in >> t;) {
    if (t.find_first_of("<>[]*_`#\\") == std::string::npos) out.push_back(t);  // no Markdown
  }
  EXPECT_EQ(out.size(), count) << licence;
  return out;
}

std::string paragraphs(const std::vector<std::string>& words) {
  std::string md;
  for (std::size_t i = 0; i < words.size(); ++i) md += words[i] + (i % 80 == 79 ? "\n\n" : " ");
  return md + "\n\n";
}

// The fake's script: one segment a word, " WORD" as the real tool writes it.
std::string script(const std::vector<std::string>& words) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    s += "word " + std::to_string(i * 10) + " " + std::to_string(i * 10 + 10) + "  " + words[i] + "\n";
  }
  return s;
}

class MatchRateSync : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = *openLibrary(tmp / "library");
    // A title page and a preface from another text, then the text that is read aloud.
    test::writeText(tmp / "book.md",
                    "# Preface\n\n" + paragraphs(tokens("Apache-2.0", 400)) + "# Chapter One\n\n" + paragraphs(text));
    const std::string command = "pandoc '" + (tmp / "book.md").string() + "' --to epub3 -o '" +
                                (tmp / "book.epub").string() +
                                "' --metadata title='The Licence' --metadata author='FSF'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    book = test::TestBook("The Licence")
               .audioName("audio.flac")
               .durationSec(30)
               .ebook(test::readText(tmp / "book.epub"))
               .audio([](const std::filesystem::path& audio) {
                 test::toneBursts(audio, 30, {{1.0, 1.5}});
               })
               .fileIn(*lib);
    app = std::make_unique<App>(App::Parts{tmp.path(), tmp / "engine", lib, nullptr, nullptr, fake.engine});
  }

  // Syncs the book with the fake hearing `heard`; the stored rate.
  std::optional<double> syncHearing(const std::vector<std::string>& heard) {
    fake.setScript(script(heard));
    app->books().sync(book.pairId);
    const auto synced = lib->get(book.pairId);
    EXPECT_TRUE(synced && synced->synced() && synced->error.empty());
    return synced ? synced->matchRate : std::nullopt;
  }

  test::TempDir tmp;
  test::FakeEngine fake{tmp};
  std::shared_ptr<Library> lib;
  Book book;
  std::unique_ptr<App> app;
  const std::vector<std::string> text = tokens("GPL-3", 1600);
};

TEST_F(MatchRateSync, RatesWhatWasHeard) {
  std::vector<std::string> tenthWrong = text;
  for (std::size_t i = 9; i < tenthWrong.size(); i += 10) tenthWrong[i] = "Zork" + std::to_string(i);
  std::vector<std::string> droppedAndRepeated;
  std::size_t repeated = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 9 != 8) droppedAndRepeated.push_back(text[i]);
    if (i % 150 == 149) {
      for (int r = 0; r < 3; ++r, repeated += 4) {
        droppedAndRepeated.insert(droppedAndRepeated.end(), text.begin() + static_cast<long>(i) - 3,
                                  text.begin() + static_cast<long>(i) + 1);
      }
    }
  }
  const double repeatShare = static_cast<double>(repeated) / static_cast<double>(droppedAndRepeated.size());
  struct Case {
    const char* name;
    std::vector<std::string> heard;
    double low, high;
  } cases[] = {
      {"the book's text, the front matter never read", text, 0.99, 1},
      {"every tenth word heard wrong", tenthWrong, 0.85, 0.95},
      {"words dropped and hallucinated repeats", droppedAndRepeated, 1 - repeatShare - 0.05, 1 - repeatShare + 0.01},
      {"another book in the same language", tokens("Artistic", 900), 0, 0.1},
      {"the same words in upper case with curly apostrophes",
       [&] {
         std::vector<std::string> loud;
         for (std::string w : text) {
           for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           for (auto at = w.find('\''); at != std::string::npos; at = w.find('\'', at)) w.replace(at, 1, "\u2019");
           loud.push_back(w);
         }
         return loud;
       }(),
       0.99, 1},
  };
  for (const auto& c : cases) {
    const auto rate = syncHearing(c.heard);
    ASSERT_TRUE(rate) << c.name;
    EXPECT_GE(*rate, c.low) << c.name;
    EXPECT_LE(*rate, c.high) << c.name;
    EXPECT_EQ(*rate, std::round(*rate * 1000) / 1000) << c.name << ": 3 decimals";
    // Stored on disk in the same record as the word list fields.
    const auto onDisk = (*openLibrary(tmp / "library"))->get(book.pairId);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->matchRate, rate) << c.name;
    EXPECT_EQ(onDisk->wordsSha, sha256Hex(test::readText(lib->wordsPath(book)))) << c.name;
  }
}

TEST_F(MatchRateSync, NoWordsHeardLeavesNoRate) {
  ASSERT_TRUE(syncHearing(text));
  EXPECT_EQ(syncHearing({"[BLANK_AUDIO]"}), std::nullopt) << "a sync that hears nothing clears the old rate";
  EXPECT_EQ(test::readText(lib->pairDir(book.pairId) / "meta.json").find("matchRate"), std::string::npos);
  EXPECT_EQ(syncHearing({"Licence"}), 0) << "one word is no run";
}

TEST_F(MatchRateSync, AnEbookWithoutTextRatesZero) {
  test::writeText(lib->bookPath(book), "not an archive");
  book.bookBytes = 14;  // the record true to the file, as if it had been filed so
  ASSERT_TRUE(lib->save(book));
  EXPECT_EQ(syncHearing(text), 0);
}

// Books synced before the rate existed get it once, in the background, one book per queue item
// behind whatever else is queued.
TEST_F(MatchRateSync, BackgroundPassRatesOlderBooksBehindOtherWork) {
  fake.setScript(script(text));
  app->books().sync(book.pairId);
  Book older = *lib->get(book.pairId);
  older.matchRate.reset();
  ASSERT_TRUE(lib->save(older));
  // A second older book: the same pair's files under another id.
  Book second = older;
  second.title = "Second";
  second.audioSha = sha256Hex("audio 2");
  second.pairId = pairId(second.bookSha, second.audioSha);
  std::filesystem::create_directories(lib->pairDir(second.pairId));
  std::filesystem::copy_file(lib->bookPath(older), lib->bookPath(second));
  std::filesystem::copy_file(lib->wordsPath(older), lib->wordsPath(second));
  std::filesystem::copy_file(lib->audioPath(older), lib->audioPath(second));
  ASSERT_TRUE(lib->save(second));
  // Neither an unsynced book nor one that has its rate is touched.
  Book unsynced = older;
  unsynced.title = "Unsynced";
  unsynced.audioSha = sha256Hex("audio 3");
  unsynced.pairId = pairId(unsynced.bookSha, unsynced.audioSha);
  unsynced.wordsSha.clear();
  unsynced.wordsBytes = 0;
  ASSERT_TRUE(lib->save(unsynced));
  Book rated = second;
  rated.title = "Rated";
  rated.audioSha = sha256Hex("audio 4");
  rated.pairId = pairId(rated.bookSha, rated.audioSha);
  rated.matchRate = 0.123;
  ASSERT_TRUE(lib->save(rated));

  // A queue item that holds the worker until released, to look at the library meanwhile.
  std::promise<void> reached, release;
  app->books().queueMatchRates();
  app->queue().push([&] {
    reached.set_value();
    release.get_future().wait();
  });
  ASSERT_TRUE(app->queue().startWorker());
  const bool held = test::readyWithin(reached.get_future());
  if (!held) release.set_value();  // lets the worker end with the app
  ASSERT_TRUE(held) << "the worker never reached the holding item";
  // One book is rated; the other waits behind the item queued meanwhile.
  const int ratedFirst = lib->get(older.pairId)->matchRate.has_value() + lib->get(second.pairId)->matchRate.has_value();
  EXPECT_EQ(ratedFirst, 1);
  release.set_value();
  std::promise<void> done;
  app->queue().push([&] { done.set_value(); });
  ASSERT_TRUE(test::readyWithin(done.get_future())) << "the queue never ran dry";
  EXPECT_EQ(lib->get(older.pairId)->matchRate, 1);
  EXPECT_EQ(lib->get(second.pairId)->matchRate, 1);
  EXPECT_EQ((*openLibrary(tmp / "library"))->get(second.pairId)->matchRate, 1) << "on disk too";
  EXPECT_EQ(lib->get(unsynced.pairId), unsynced);
  EXPECT_EQ(lib->get(rated.pairId), rated);
}

}  // namespace
}  // namespace tv
