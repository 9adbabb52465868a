// The file reader: bytes, seeks, and a size and time that belong to the file that was opened,
// whatever happens to its path afterwards.
#include "platform/file_reader.h"

#include <gtest/gtest.h>

#include <istream>

#include "fakes/temp_dir.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

// Bytes that differ from one offset to the next, so a wrong seek shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(FileReader, SizeAndTimeComeFromTheOpenFile) {
  test::TempDir tmp;
  const fs::path path = tmp / "words.json";
  const std::string original = pattern(200'000);  // larger than the reader's own buffer
  test::writeText(path, original);
  const auto originalTime = fs::last_write_time(path);

  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader) << reader.error().text();
  // The path now names a shorter, newer file. (The opened one is moved aside first: Windows
  // lets an open file be renamed, not replaced.)
  fs::rename(path, tmp / "words.json.old");
  test::writeText(path, "[]");
  fs::last_write_time(path, originalTime + std::chrono::hours(1));

  EXPECT_EQ((*reader)->size(), original.size());
  // Whole seconds, as the content server compares them (the C++ library of MinGW reads only
  // those).
  const auto secs = [](auto t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); };
  EXPECT_EQ(secs((*reader)->modified()), secs(std::chrono::file_clock::to_sys(originalTime)));
  std::istream in(reader->get());
  std::string all(original.size() + 10, '\0');
  in.read(all.data(), static_cast<std::streamsize>(all.size()));
  all.resize(static_cast<std::size_t>(in.gcount()));
  EXPECT_TRUE(all == original) << "the bytes are those of the file that was opened";
}

TEST(FileReader, SeeksAndReadsOfEverySize) {
  test::TempDir tmp;
  const std::string data = pattern(300'000);
  test::writeText(tmp / "f", data);
  auto reader = FileReader::open(tmp / "f");
  ASSERT_TRUE(reader);
  std::istream in(reader->get());
  struct Case {
    std::size_t at, length;
  } cases[] = {{0, 1}, {1, 10}, {65'535, 3}, {70'000, 150'000}, {299'990, 10}, {5, 0}, {100'000, 65'536}};
  for (const auto& c : cases) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(c.at));
    std::string got(c.length, '\0');
    in.read(got.data(), static_cast<std::streamsize>(c.length));
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), c.length) << c.at;
    EXPECT_TRUE(got == data.substr(c.at, c.length)) << c.at << "+" << c.length;
  }
  // Small reads after a large one continue where it ended.
  in.clear();
  in.seekg(10);
  std::string big(100'000, '\0'), small(5, '\0');
  in.read(big.data(), 100'000);
  in.read(small.data(), 5);
  EXPECT_TRUE(small == data.substr(100'010, 5));
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 100'015u);
  // Past the end: what is there, then the end.
  in.seekg(-4, std::ios::end);
  std::string tail(10, '\0');
  in.read(tail.data(), 10);
  EXPECT_EQ(in.gcount(), 4);
  EXPECT_TRUE(tail.substr(0, 4) == data.substr(data.size() - 4));
}

TEST(FileReader, MissingFilesAndFoldersAreRefused) {
  test::TempDir tmp;
  auto missing = FileReader::open(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("open " + (tmp / "none").string() + ": ")) << missing.error().text();
  EXPECT_FALSE(FileReader::open(tmp.path()));
}

}  // namespace
}  // namespace tv::platform
