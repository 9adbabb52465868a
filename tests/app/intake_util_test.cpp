#include <gtest/gtest.h>

#include "app/intake.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(Intake, BatchIds) {
  for (const char* ok : {"a1", "Zb9x", "batch-one", "x_y"}) EXPECT_TRUE(validBatchId(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a.b", "a/b", "a\\b", "/"}) EXPECT_FALSE(validBatchId(bad)) << bad;
}

TEST(Intake, UploadNamesAreReducedToOneSafeElement) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Story.epub", "Story.epub"},
      {"C:\\Users\\me\\Part 1.mp3", "Part 1.mp3"},
      {"/home/me/Part 2.mp3", "Part 2.mp3"},
      {"folder/sub\\mixed.m4b", "mixed.m4b"},
      {"trailing/", "trailing"},
      {"trailing\\\\", "trailing"},
      {"C:name.mp3", "name.mp3"},
      {"Zoë – Ä.mp3", "Zoë – Ä.mp3"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../..", ""},
      {"a/..", ""},
      {"C:", ""},
      {"///", ""},
      {"..\\..\\evil.mp3", "evil.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(uploadName(c.in), c.want) << '"' << c.in << '"';
}

TEST(Intake, BatchFolderClassification) {
  testing::TempDir tmp;
  for (const char* name : {"b.EPUB", "a.epub", "cover.jpg", "Part 2.MP3", "Part 10.ogg", "notes", "x.m4b.txt"}) {
    testing::writeFile(tmp / name, "x");
  }
  auto files = classifyBatch(tmp.path());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->ebook, tmp / "b.EPUB") << "the ebook whose name sorts last";
  ASSERT_EQ(files->audio.size(), 2u);
  EXPECT_EQ(files->audio[0], tmp / "Part 10.ogg");
  EXPECT_EQ(files->audio[1], tmp / "Part 2.MP3");
  EXPECT_FALSE(classifyBatch(tmp / "never-uploaded"));
}

TEST(Intake, SentencesAndTitles) {
  EXPECT_EQ(sentence("that isn't an EPUB ebook"), "That isn't an EPUB ebook.");
  EXPECT_EQ(sentence("this ebook is DRM-protected, so Tavrune can't read it"),
            "This ebook is DRM-protected, so Tavrune can't read it.");
  EXPECT_EQ(boardTitle("Moby-Dick", "/x/Story.epub"), "Moby-Dick");
  EXPECT_EQ(boardTitle("", "/x/Story.Final.EPUB"), "Story.Final");
  EXPECT_EQ(boardTitle("", "/x/Story"), "Story");
}

}  // namespace
}  // namespace tv
