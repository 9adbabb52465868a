#include "library/book.h"

#include <gtest/gtest.h>

#include "library/sample_book.h"

namespace tv {
namespace {

using test::kAudioSha;
using test::kBookSha;
using test::sampleBook;

TEST(PairId, DerivesFromDigestBytes) {
  const std::string id = pairId(kBookSha, kAudioSha);
  EXPECT_TRUE(isPairId(id));
  EXPECT_EQ(id, pairId("AA" + std::string(62, '1'), kAudioSha)) << "upper-case hex is the same digest";
  EXPECT_NE(id, pairId(kAudioSha, kBookSha)) << "roles matter";
  // "xyz" is not hex, so its raw bytes are hashed: sha256("xyz" + "") cut to 16 bytes.
  EXPECT_EQ(pairId("xyz", ""), "3608bca1e44ea6c4d268eb6db0226026");
  for (const char* bad : {"", "..", "../x", "3608BCA1E44EA6C4D268EB6DB0226026", "3608bca1e44ea6c4d268eb6db022602",
                          "3608bca1e44ea6c4d268eb6db0226026/"}) {
    EXPECT_FALSE(isPairId(bad)) << bad;
  }
}

TEST(Book, MetaJsonFormExactly) {
  Book b = sampleBook("Tom & Jerry <1>");
  b.pairId = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(encodeBookFile(b), "{\n"
                               "  \"pairId\": \"0123456789abcdef0123456789abcdef\",\n"
                               "  \"title\": \"Tom \\u0026 Jerry \\u003c1\\u003e\",\n"
                               "  \"bookName\": \"book.epub\",\n"
                               "  \"bookBytes\": 1234,\n"
                               "  \"bookSha\": \"" +
                                   kBookSha +
                                   "\",\n"
                                   "  \"audioName\": \"audio.m4b\",\n"
                                   "  \"audioBytes\": 98765432109,\n"
                                   "  \"audioSha\": \"" +
                                   kAudioSha +
                                   "\",\n"
                                   "  \"durationSec\": 3723.5,\n"
                                   "  \"syncedAt\": \"0001-01-01T00:00:00Z\"\n"
                                   "}");
  b.author = "Herman";
  b.wordsBytes = 42;
  b.wordsSha = std::string(64, 'c');
  b.error = "whisper-cli failed: boom";
  b.syncedAt = *parseRfc3339("2025-03-14T09:26:53.58979+01:00");
  const std::string text = encodeBookFile(b);
  EXPECT_NE(text.find("\"author\": \"Herman\",\n  \"bookName\""), std::string::npos);
  EXPECT_NE(text.find("\"syncedAt\": \"2025-03-14T09:26:53.58979+01:00\",\n  \"wordsBytes\": 42,\n  \"wordsSha\""),
            std::string::npos);
  auto back = decodeBook(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, b);
}

// The match rate is the record's last key, written only when set; records without it read as
// before.
TEST(Book, MatchRateIsTheLastKey) {
  Book b = sampleBook();
  b.pairId = "0123456789abcdef0123456789abcdef";
  b.wordsBytes = 42;
  b.wordsSha = std::string(64, 'c');
  b.error = "boom";
  b.matchRate = 0.97;
  const std::string text = encodeBookFile(b);
  EXPECT_TRUE(
      text.ends_with("  \"wordsSha\": \"" + b.wordsSha + "\",\n  \"error\": \"boom\",\n  \"matchRate\": 0.97\n}"))
      << text;
  EXPECT_EQ(decodeBook(text), b);
  b.matchRate = 0;
  EXPECT_TRUE(encodeBookFile(b).ends_with("\"matchRate\": 0\n}")) << "a rate of 0 is a rate";
  EXPECT_EQ(decodeBook(encodeBookFile(b)), b);
  b.matchRate.reset();
  EXPECT_EQ(encodeBookFile(b).find("matchRate"), std::string::npos);
  EXPECT_EQ(decodeBook(encodeBookFile(b)), b);

  EXPECT_EQ(decodeBook(R"({"pairId":"x","MATCHRATE":0.5})")->matchRate, 0.5);
  EXPECT_EQ(decodeBook(R"({"pairId":"x","matchRate":null})")->matchRate, std::nullopt);
  EXPECT_FALSE(decodeBook(R"({"pairId":"x","matchRate":"high"})"));
}

// When the pair was added and the names its files were uploaded under follow the match rate,
// each written only when known; an older record reads without them, and a wrong form is an
// error like any other.
TEST(Book, AddedAtAndUploadedNamesFollow) {
  Book b = sampleBook();
  b.pairId = "0123456789abcdef0123456789abcdef";
  b.matchRate = 0.5;
  b.addedAt = *parseRfc3339("2026-12-31T14:54:07.25+01:00");
  b.uploadedNames = {"Moby Dick.epub", "part 1 <a>.mp3", "part 2.mp3"};
  const std::string text = encodeBookFile(b);
  EXPECT_TRUE(text.ends_with("  \"matchRate\": 0.5,\n  \"addedAt\": \"2026-12-31T14:54:07.25+01:00\",\n"
                             "  \"uploadedNames\": [\n    \"Moby Dick.epub\",\n    \"part 1 \\u003ca\\u003e.mp3\",\n"
                             "    \"part 2.mp3\"\n  ]\n}"))
      << text;
  EXPECT_EQ(decodeBook(text), b);

  Book old = b;
  old.addedAt = Time{};
  old.uploadedNames.clear();
  EXPECT_EQ(encodeBookFile(old).find("addedAt"), std::string::npos);
  EXPECT_EQ(encodeBookFile(old).find("uploadedNames"), std::string::npos);
  EXPECT_EQ(decodeBook(encodeBookFile(old)), old);

  for (const char* bad : {R"({"addedAt":"yesterday"})", R"({"addedAt":5})", R"({"uploadedNames":"a.epub"})",
                          R"({"uploadedNames":["a.epub",3]})"}) {
    EXPECT_FALSE(decodeBook(bad)) << bad;
  }
  EXPECT_TRUE(decodeBook(R"({"uploadedNames":null,"addedAt":null})")) << "null leaves them unknown";
}

TEST(Book, DecodeRules) {
  auto b = decodeBook(R"({"PAIRID":"x","title":"T","unknown":[1,2],"durationSec":12})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pairId, "x");
  EXPECT_EQ(b->durationSec, 12);
  EXPECT_TRUE(b->syncedAt.isZero());
  EXPECT_FALSE(decodeBook(R"({"pairId":"x","bookBytes":1.5})"));
  EXPECT_FALSE(decodeBook(R"({"pairId":"x","syncedAt":"yesterday"})"));
  EXPECT_FALSE(decodeBook(R"(["pairId"])"));
  EXPECT_FALSE(decodeBook(R"({"pairId":"x","title":)"));
}

// What add writes, and nothing that could name another place: the stem, one dot, one
// lower-case extension, and a name every system can hold.
TEST(Book, StoredNames) {
  const struct {
    const char* name;
    const char* stem;
    bool stored;
  } cases[] = {
      {"book.epub", "book", true},     {"audio.m4b", "audio", true},
      {"audio.mp3", "book", false},     // another file's stem
      {"book.EPUB", "book", false},     // add lower-cases the extension
      {"book", "book", false},          // no extension
      {"book.", "book", false},         // an empty one
      {"books.epub", "book", false},    // the stem and more
      {"book.tar.gz", "book", false},   // two dots
      {"book.ep/ub", "book", false},    // a separator
      {"book.ep\\ub", "book", false},   // the other separator
      {"../book.epub", "book", false},  // a step out of the folder
      {"book.ep:ub", "book", false},    // a character Windows refuses
      {"book.epub ", "book", false},    // a trailing blank, which Windows drops
  };
  for (const auto& c : cases) EXPECT_EQ(isStoredName(c.name, c.stem), c.stored) << c.name << " for " << c.stem;
}

}  // namespace
}  // namespace tv
