// The file writer on both systems: bytes appended in order over whatever the path held, errors
// that name their step and path, and records replaced whole or not at all.
#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "base/paths.h"
#include "fakes/temp_dir.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileWriter, PiecesFollowEachOtherOverALongerOlderFile) {
  test::TempDir tmp;
  const fs::path path = tmp / "download.part";
  test::writeText(path, std::string(3 << 20, 'o'));
  std::string big(3 << 20, '\0');  // several of the callers' pieces in one write
  // The i / 4099 term shifts the pattern every 4099 bytes. With i * 13 alone it would repeat every
  // 256 bytes, and a block lost and replaced by its neighbour could go unseen.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 4099);

  auto out = FileWriter::create(path);
  ASSERT_TRUE(out) << out.error().text();
  // The empty piece in the middle must succeed and add nothing between "head " and the large
  // piece.
  for (std::string_view piece : {std::string_view("head "), std::string_view(), std::string_view(big)}) {
    ASSERT_TRUE(out->write(piece)) << piece.size();
  }
  ASSERT_TRUE(out->sync());
  ASSERT_TRUE(out->close());
  EXPECT_TRUE(out->close()) << "a second close does nothing";
  EXPECT_EQ(test::readText(path), "head " + big);
}

TEST(FileWriter, AppendingKeepsWhatIsThereAndCreatesWhatIsNot) {
  test::TempDir tmp;
  const fs::path path = tmp / "log.txt";
  // Each pass opens the file afresh. The first finds none and creates it, the second must begin
  // after "one\n", so the sizes expected are 4 and then 8.
  for (const char* line : {"one\n", "two\n"}) {
    auto out = FileWriter::append(path);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_TRUE(out->write(line));
    const auto size = out->size();
    ASSERT_TRUE(size) << size.error().text();
    // The writer is still open here, so the file system can agree on the size only if write has
    // already handed its bytes to the system.
    EXPECT_EQ(*size, fs::file_size(path)) << line;
  }
  EXPECT_EQ(test::readText(path), "one\ntwo\n");
}

TEST(FileWriter, ErrorsNameTheStepAndThePath) {
  test::TempDir tmp;
  fs::create_directories(tmp / "folder");
  const struct {
    const char* name;
    fs::path path;
  } rows[] = {
      {"missing folder", tmp / "missing" / "file"},
      {"a folder in the way", tmp / "folder"},
  };
  // Each opener meets both bad paths, six combinations in all; std::function gives the three
  // lambdas one type for the table.
  const std::pair<const char*, std::function<Result<FileWriter>(const fs::path&)>> openers[] = {
      {"stream", [](const fs::path& p) { return FileWriter::create(p, NewFile::kStream); }},
      {"record", [](const fs::path& p) { return FileWriter::create(p, NewFile::kRecord); }},
      {"append", [](const fs::path& p) { return FileWriter::append(p); }},
  };
  for (const auto& row : rows) {
    for (const auto& [how, open] : openers) {
      auto out = open(row.path);
      ASSERT_FALSE(out) << row.name << ", " << how;
      const std::string prefix = "open " + pathToUtf8(row.path) + ": ";
      // The reason after the prefix is in the system's own words, so the test asks only that there
      // is one.
      EXPECT_TRUE(out.error().text().starts_with(prefix) && out.error().text().size() > prefix.size())
          << row.name << ", " << how << ": " << out.error().text();
    }
  }
}

TEST(WriteFileAtomic, ReplacesTheRecordWholeAndLeavesNoTemporary) {
  test::TempDir tmp;
  const fs::path path = tmp / "meta.json";
  test::writeText(path, "{\"old\": \"and longer than the new one\"}");
  ASSERT_TRUE(writeFileAtomic(path, "{}"));
  EXPECT_EQ(test::readText(path), "{}");
  EXPECT_FALSE(fs::exists(tmp / "meta.json.tmp"));

  // Here there is no old record to replace and no byte to write; both must pass like an ordinary
  // replacement.
  ASSERT_TRUE(writeFileAtomic(tmp / "new.json", ""));
  EXPECT_EQ(test::readText(tmp / "new.json"), "");
}

TEST(WriteFileAtomic, AFailureKeepsTheOldRecord) {
  test::TempDir tmp;
  const fs::path path = tmp / "meta.json";
  test::writeText(path, "old");
  fs::create_directories(tmp / "meta.json.tmp");  // the temporary file cannot be made
  const Status st = writeFileAtomic(path, "new");
  ASSERT_FALSE(st);
  // The error names the temporary file and not the record, because opening meta.json.tmp is the
  // step that failed, before the old record was touched.
  EXPECT_TRUE(st.error().text().starts_with("open " + pathToUtf8(tmp / "meta.json.tmp") + ": ")) << st.error().text();
  EXPECT_EQ(test::readText(path), "old");
}

}  // namespace
}  // namespace tv::platform
