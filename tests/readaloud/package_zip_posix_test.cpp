// The archive writer's audio read from its file: a file cut short while it is being read fails
// the archive and leaves no file behind. POSIX only: Windows refuses to cut a file that is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "readaloud/package_zip.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(PackageZip, AnAudioCutShortWhileItIsReadFailsTheArchive) {
  test::TempDir tmp;
  constexpr std::uintmax_t kAudioBytes = 16 << 20;
  const fs::path audio = tmp / "audio.mp3";
  test::writeFile(audio, std::string(kAudioBytes, 'a'));
  struct Case {
    const char* name;
    bool cut;
  };
  for (const Case& c : {Case{"whole", false}, Case{"cut short", true}}) {
    SCOPED_TRACE(c.name);
    fs::resize_file(audio, kAudioBytes);
    const fs::path out = tmp / "out.epub";
    auto archive = PackageZip::create(out);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->addBytes("mimetype", "application/epub+zip", PackageZip::Store::kStore));
    ASSERT_TRUE(archive->addFile("EPUB/readaloud/audio.mp3", audio));
    bool cut = false;
    const Status closed = archive->close({}, [&](double f) {
      // A third of the way in, a good deal of it read: what is left goes.
      if (c.cut && !cut && f > 0.33) {
        fs::resize_file(audio, kAudioBytes / 4);
        cut = true;
      }
    });
    if (!c.cut) {
      ASSERT_TRUE(closed) << closed.error().text();
      EXPECT_GT(fs::file_size(out), kAudioBytes);
      fs::remove(out);
      continue;
    }
    ASSERT_TRUE(cut);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "write " + out.string() + ": Premature end of file");
    EXPECT_EQ(namesIn(tmp.path()), std::set<std::string>{"audio.mp3"}) << "no archive and no temporary file";
  }
}

}  // namespace
}  // namespace tv
