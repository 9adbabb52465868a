// moveFile within one volume (a rename) and across volumes (a streamed copy, then the source
// deleted), and the failures that must keep the source.
#include "library/move_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "base/paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

using test::readAll;
using test::TempDir;
using test::writeFile;

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Several buffers' worth of bytes that no short cut could fake.
std::string randomBytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A folder on another file system than the temporary folder, or empty when there is none.
fs::path otherVolume() {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) return {};
  if (statOf(shm).st_dev == statOf(fs::temp_directory_path()).st_dev) return {};
  return shm;
}

class OtherVolumeDir {
 public:
  explicit OtherVolumeDir(const fs::path& volume) {
    std::string tmpl = (volume / "tavrune-move-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~OtherVolumeDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(MoveFile, SameVolumeRenamesAndReplaces) {
  TempDir dir;
  writeFile(dir / "src", "new content");
  writeFile(dir / "dst", "old content that is longer");
  const ino_t inode = statOf(dir / "src").st_ino;
  ASSERT_TRUE(moveFile(dir / "src", dir / "dst").has_value());
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(readAll(dir / "dst"), "new content");
  EXPECT_EQ(statOf(dir / "dst").st_ino, inode) << "a rename, not a copy";
}

TEST(MoveFile, AcrossVolumesCopiesThenDeletes) {
  const fs::path volume = otherVolume();
  if (volume.empty()) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
  TempDir dir;
  OtherVolumeDir other(volume);
  const std::string data = randomBytes(3 * (1 << 20) + 12345);
  struct UmaskZero {
    mode_t old = umask(0);
    ~UmaskZero() { umask(old); }
  } umaskZero;
  for (const char* name : {"fresh", "existing"}) {
    writeFile(dir / "src", data);
    const fs::path dst = other.path() / name;
    if (std::string(name) == "existing") writeFile(dst, randomBytes(5 << 20));
    const Status st = moveFile(dir / "src", dst);
    ASSERT_TRUE(st.has_value()) << name << ": " << st.error().text();
    EXPECT_FALSE(fs::exists(dir / "src")) << name;
    EXPECT_EQ(readAll(dst), data) << name << ": copied whole, an older file truncated";
    if (std::string(name) == "fresh") {
      EXPECT_EQ(statOf(dst).st_mode & 0777, 0666u) << "a copy is made with mode 0666";
    }
  }
}

TEST(MoveFile, FailedCopyKeepsTheSource) {
  const fs::path volume = otherVolume();
  if (volume.empty()) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
  TempDir dir;
  OtherVolumeDir other(volume);
  const std::string data = randomBytes(2 << 20);
  writeFile(dir / "src", data);

  const fs::path noFolder = other.path() / "missing" / "dst";
  Status st = moveFile(dir / "src", noFolder);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open " + pathToUtf8(noFolder) + ": No such file or directory");
  EXPECT_EQ(readAll(dir / "src"), data);

  // /dev/full takes the open and refuses the bytes: a copy that fails half-way. It is only
  // used when a rename onto it is impossible, so the device itself is never replaced.
  if (statOf("/dev/full").st_dev != statOf(dir.path()).st_dev) {
    st = moveFile(dir / "src", "/dev/full");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "write /dev/full: No space left on device");
    EXPECT_EQ(readAll(dir / "src"), data);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

TEST(MoveFile, MissingSourceIsTheOpenError) {
  TempDir dir;
  const Status st = moveFile(dir / "nothing", dir / "dst");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open " + pathToUtf8(dir / "nothing") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

}  // namespace
}  // namespace tv
