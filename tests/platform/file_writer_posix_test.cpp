// The file writer's POSIX side: the modes its two kinds of file get, and a write refused by a
// full disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "platform/file_writer.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

// Sets the umask for the length of a scope (the test program runs one test at a time).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(FileWriter, StreamsAndRecordsGetTheirModes) {
  test::TempDir tmp;
  {
    ScopedUmask none(0);
    ASSERT_TRUE(FileWriter::create(tmp / "stream"));
    ASSERT_TRUE(writeFileSynced(tmp / "record", "x"));
  }
  EXPECT_EQ(modeOf(tmp / "stream"), 0666u);
  EXPECT_EQ(modeOf(tmp / "record"), 0644u);
  {
    ScopedUmask usual(027);
    ASSERT_TRUE(writeFileAtomic(tmp / "meta.json", "{}"));
    ASSERT_TRUE(FileWriter::create(tmp / "upload"));
  }
  EXPECT_EQ(modeOf(tmp / "meta.json"), 0640u);
  EXPECT_EQ(modeOf(tmp / "upload"), 0640u);
}

// /dev/full takes the open and refuses every byte.
TEST(FileWriter, AFullDiskFailsTheWriteThatMetIt) {
  auto out = FileWriter::create("/dev/full");
  ASSERT_TRUE(out) << out.error().text();
  const Status st = out->write("bytes");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/full: No space left on device");
  EXPECT_TRUE(out->close());

  const Status synced = writeFileSynced("/dev/full", "record");
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().text(), "write /dev/full: No space left on device");
}

}  // namespace
}  // namespace tv::platform
