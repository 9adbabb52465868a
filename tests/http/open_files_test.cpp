// The files of recent downloads kept open: handed out again only for the same path and
// identity in the same epoch, each to one taker at a time, and closed when the epoch moves on.
#include <gtest/gtest.h>

#include "http/open_files.h"
#include "http/support.h"

namespace tv::http {
namespace {

class OpenFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (platform::openFileHoldsFolder()) GTEST_SKIP() << "files are not kept open here";
    a_ = dir_.path() / "a.bin";
    b_ = dir_.path() / "b.bin";
    test::writeAll(a_, "aaaa");
    test::writeAll(b_, "bb");
  }
  test::TempDir dir_;
  std::filesystem::path a_, b_;
};

// Whether a file given back under (a, "sha-a", epoch 1) comes back for a later take.
TEST_F(OpenFilesTest, HandsBackOnlyTheSameFileInTheSameEpoch) {
  struct Row {
    const char* name;
    bool otherPath;
    const char* identity;
    std::uint64_t epoch;
    bool same;  // the reader given back comes out again
  };
  const Row rows[] = {
      {"same path, identity and epoch", false, "sha-a", 1, true},
      {"another identity", false, "sha-other", 1, false},
      {"another path", true, "sha-a", 1, false},
      {"another epoch", false, "sha-a", 2, false},
  };
  for (const Row& row : rows) {
    OpenFiles files;
    auto first = files.take(a_, "sha-a", 1);
    ASSERT_TRUE(first) << row.name;
    const platform::FileReader* given = first->get();
    files.give(a_, "sha-a", 1, std::move(*first));
    auto again = files.take(row.otherPath ? b_ : a_, row.identity, row.epoch);
    ASSERT_TRUE(again) << row.name;
    EXPECT_EQ(again->get() == given, row.same) << row.name;
    EXPECT_EQ((*again)->size(), row.otherPath ? 2u : 4u) << row.name;
    if (row.epoch != 1) {
      EXPECT_EQ(files.kept(), 0u) << row.name << ": the old epoch's files are closed";
    }
  }
}

TEST_F(OpenFilesTest, EachReaderToOneTakerAtATime) {
  OpenFiles files;
  auto first = files.take(a_, "sha-a", 1);
  ASSERT_TRUE(first);
  files.give(a_, "sha-a", 1, std::move(*first));
  auto one = files.take(a_, "sha-a", 1);
  auto two = files.take(a_, "sha-a", 1);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->get(), two->get());
  EXPECT_EQ(files.kept(), 0u);
}

TEST_F(OpenFilesTest, KeepsAtMostItsCapacityAndClosesTheOldest) {
  OpenFiles files(2);
  std::vector<std::unique_ptr<platform::FileReader>> held;
  for (int i = 0; i < 3; ++i) {
    auto f = files.take(a_, "sha-a", 1);  // three downloads at once: three readers
    ASSERT_TRUE(f);
    held.push_back(std::move(*f));
  }
  const platform::FileReader* second = held[1].get();
  const platform::FileReader* third = held[2].get();
  for (auto& f : held) files.give(a_, "sha-a", 1, std::move(f));
  EXPECT_EQ(files.kept(), 2u);
  auto x = files.take(a_, "sha-a", 1);
  auto y = files.take(a_, "sha-a", 1);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->get(), third) << "the newest first";
  EXPECT_EQ(y->get(), second) << "the oldest was the one closed";
}

TEST_F(OpenFilesTest, AFileGivenBackAfterItsEpochIsClosed) {
  OpenFiles files;
  auto f = files.take(a_, "sha-a", 1);
  ASSERT_TRUE(f);
  ASSERT_TRUE(files.take(b_, "sha-b", 2));  // the library changed meanwhile
  files.give(a_, "sha-a", 1, std::move(*f));
  EXPECT_EQ(files.kept(), 0u);
}

TEST_F(OpenFilesTest, AMissingFileFailsAsAnOpenDoes) {
  OpenFiles files;
  auto f = files.take(dir_.path() / "missing.bin", "sha", 1);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().text().find("open "), std::string::npos) << f.error().text();
}

}  // namespace
}  // namespace tv::http
