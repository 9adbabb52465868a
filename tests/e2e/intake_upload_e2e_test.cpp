// Uploads into a batch folder over real HTTP: names reduced to one element inside the batch,
// refused ids and names, and a 1 GiB body streamed to disk.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

using test::namesIn;
using test::readAll;

class UploadE2E : public test::IntakeE2E {};

// Every file under root, as paths relative to it.
std::set<std::string> filesUnder(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

TEST_F(UploadE2E, NamesAreStoredUnderTheirLastElementInsideTheBatch) {
  start();
  const auto first = text("first", "first version, longer than the second");
  const auto second = text("second", "second");
  const auto before = filesUnder(tmp.path());
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {"C:\\x\\a.mp3", "a.mp3"},
      {"../../evil.mp3", "evil.mp3"},
      {"..\\..\\..\\worse.mp3", "worse.mp3"},
      {"/etc/cron.d/job.mp3", "job.mp3"},
      {"sub/dir/", "dir"},
      {"D:plain.flac", "plain.flac"},
      {"Zoë – Kapitel 1.mp3", "Zoë – Kapitel 1.mp3"},
  };
  for (const auto& c : cases) {
    const auto a = upload("b1", c.name, second);
    EXPECT_EQ(a.status, 204) << c.name << ": " << a.body;
    EXPECT_EQ(readAll(incoming() / "b1" / c.stored), "second") << c.name;
  }
  std::vector<std::string> want;
  for (const auto& c : cases) want.push_back(c.stored);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(incoming() / "b1"), want);
  // Nothing but the batch folder and its files is new anywhere in the test's folder.
  auto after = filesUnder(tmp.path());
  for (const auto& f : before) after.erase(f);
  std::set<std::string> added;
  for (const auto& f : after) {
    if (f != "data/incoming" && f.rfind("data/incoming/b1", 0) != 0) added.insert(f);
  }
  EXPECT_EQ(added, std::set<std::string>{}) << "written outside the batch folder";

  // The same name again keeps the second file, cut to its length.
  ASSERT_EQ(upload("b2", "Part 1.mp3", first).status, 204);
  ASSERT_EQ(upload("b2", "Part 1.mp3", second).status, 204);
  EXPECT_EQ(readAll(incoming() / "b2" / "Part 1.mp3"), "second");
}

TEST_F(UploadE2E, RefusedIdsAndNamesTouchNothing) {
  start();
  const auto f = text("f", "bytes");
  struct Case {
    const char* batch;
    const char* name;
  } cases[] = {
      {"", "a.mp3"},     {".", "a.mp3"}, {"..", "a.mp3"}, {"a.b", "a.mp3"}, {"a/b", "a.mp3"},
      {"a\\b", "a.mp3"}, {"ok", ""},     {"ok", "."},     {"ok", ".."},     {"ok", "x/.."},
      {"ok", "/"},       {"ok", "C:"},   {"ok", "C:\\"},  {"ok", "a\\.."},
  };
  for (const auto& c : cases) {
    const auto a = upload(c.batch, c.name, f);
    const std::string row = std::string("batch '") + c.batch + "' name '" + c.name + "'";
    EXPECT_EQ(a.status, 400) << row;
    EXPECT_EQ(a.body, "bad request\n") << row;
  }
  // Missing keys count as empty.
  for (const char* query : {"?name=a.mp3", "?batch=ok", ""}) {
    const auto a =
        test::curl("-X POST --data-binary @'" + f.string() + "' '" + test::kControl + "/api/upload" + query + "'");
    EXPECT_EQ(a.status, 400) << query;
  }
  // The log holds the start-up line.
  EXPECT_EQ(namesIn(data()), (std::vector<std::string>{"library", "log.txt"}))
      << "not even the incoming folder is made";
}

// Process memory high-water mark in kB, from /proc.
long peakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST_F(UploadE2E, GigabyteBodyIsStreamedToDisk) {
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  // Every 8 bytes hold their own offset, so a piece dropped, doubled or moved changes the digest.
  const auto src = file("big.bin");
  {
    std::filesystem::create_directories(src.parent_path());
    std::ofstream out(src, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t at = 0; at < kSize; at += block.size() * 8) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = at + i * 8;
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    ASSERT_TRUE(out.flush());
  }
  start();
  const long startKb = peakKb(program->pid());
  // curl -T streams the file (--data-binary @file would hold it in memory first, which curl
  // refuses at this size); -X POST keeps the page's method.
  const auto a = test::curl("-X POST -T '" + src.string() + "' -H 'Content-Type: application/octet-stream' '" +
                            test::kControl + "/api/upload?batch=big&name=Book.m4b'");
  EXPECT_EQ(a.status, 204) << a.body;
  const long peak = peakKb(program->pid());
  EXPECT_LT(peak, 100 * 1024) << "peak resident memory " << peak << " kB (at start " << startKb << " kB)";

  const auto stored = incoming() / "big" / "Book.m4b";
  auto want = fileSha(src);
  auto got = fileSha(stored);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(got->bytes, static_cast<std::int64_t>(kSize));
  EXPECT_EQ(got->sha, want->sha);
}

}  // namespace
}  // namespace tv
