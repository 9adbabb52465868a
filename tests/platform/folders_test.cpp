/*
 * Builds real trees below the fixture's dir_ and checks what listFolder reports and what removeAll
 * leaves. The helpers that make and look for entries do not use the two functions under test, so a
 * fault there cannot hide itself. The tables run the same steps on a short path and on one of at
 * least 320 characters, past the classic Windows limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/folders.h"
#include "support.h"

namespace fs = std::filesystem;

namespace tv::platform {
namespace {

using Folders = test::FolderTest;

// Made without std::filesystem, whose Windows side (MinGW's) cannot take a long folder.
void makeFolder(const fs::path& p) {
#ifdef _WIN32
  // A failed ASSERT returns from this helper alone; the calling test goes on and meets the missing
  // folder later.
  ASSERT_TRUE(CreateDirectoryW(longPath(p).c_str(), nullptr)) << pathToUtf8(p);
#else
  ASSERT_TRUE(fs::create_directory(p)) << p;
#endif
}

// Makes an empty file that must not exist yet: CREATE_NEW and "wx" both refuse an existing one.
// readOnly matters on Windows, where such a file cannot be deleted until the attribute is cleared;
// POSIX looks at the folder's permissions instead.
void makeFile(const fs::path& p, bool readOnly = false) {
#ifdef _WIN32
  HANDLE h = CreateFileW(longPath(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << pathToUtf8(p);
  CloseHandle(h);
#else
  (void)readOnly;
  FILE* f = std::fopen(p.c_str(), "wx");
  ASSERT_NE(f, nullptr) << p;
  std::fclose(f);
#endif
}

bool present(const fs::path& p) {
#ifdef _WIN32
  return GetFileAttributesW(longPath(p).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
#endif
}

// A folder below dir whose path is at least length characters long.
fs::path deepFolder(const fs::path& dir, std::size_t length) {
  fs::path p = dir;
  // The size is in native units, wide characters on Windows and bytes on POSIX, so the depth
  // reached may differ. A length of 0 adds no level and gives dir back.
  while (p.native().size() < length) {
    p /= pathFromUtf8("a folder name of some fifty characters, Zoë 東京 xx");
    makeFolder(p);
  }
  return p;
}

TEST_F(Folders, ListGivesTheFolderOwnEntriesAtAnyLength) {
  const struct {
    const char* name;
    std::size_t length;
  } rows[] = {{"a short path", 0}, {"a path past MAX_PATH", 320}};
  for (const auto& row : rows) {
    makeFolder(dir_ / pathFromUtf8(row.name));
    const fs::path folder = deepFolder(dir_ / pathFromUtf8(row.name), row.length);
    makeFile(folder / pathFromUtf8("Tones.epub"));
    makeFile(folder / pathFromUtf8("01 Zoë 東京.flac"));
    makeFolder(folder / pathFromUtf8("sub"));
    auto names = listFolder(folder);
    ASSERT_TRUE(names) << row.name << ": " << names.error().text();
    // The order of the listing is left open. Sorted by bytes, "01" comes before "Tones" and that
    // before "sub".
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"01 Zoë 東京.flac", "Tones.epub", "sub"})) << row.name;

    const fs::path empty = folder / pathFromUtf8("sub");
    auto none = listFolder(empty);
    ASSERT_TRUE(none) << row.name;
    EXPECT_EQ(*none, std::vector<std::string>{}) << row.name;
  }
}

TEST_F(Folders, ListFailsForWhatIsNoFolder) {
  makeFile(dir_ / "file");
  for (const fs::path& p : {dir_ / "missing", dir_ / "file", dir_ / "missing" / "below"}) {
    auto names = listFolder(p);
    ASSERT_FALSE(names) << pathToUtf8(p);
    EXPECT_TRUE(names.error().text().starts_with("open " + pathToUtf8(p) + ": ")) << names.error().text();
  }
}

TEST_F(Folders, RemoveAllTakesTheWholeTreeAtAnyLength) {
  const struct {
    const char* name;
    std::size_t length;
  } rows[] = {{"a short path", 0}, {"a path past MAX_PATH", 320}};
  for (const auto& row : rows) {
    const fs::path top = dir_ / pathFromUtf8(row.name);
    makeFolder(top);
    const fs::path deep = deepFolder(top, row.length);
    makeFolder(deep / "work");
    makeFile(deep / "work" / "chunk.wav");
    makeFile(deep / "read-only.json", true);
    makeFile(top / "meta.json");
    // top is equally deep in both rows; in the second the path grows past the limit during the
    // descent.
    ASSERT_TRUE(removeAll(top)) << row.name;
    EXPECT_FALSE(present(top)) << row.name;
    EXPECT_TRUE(present(dir_)) << row.name << ": the folder above stays";
  }
}

TEST_F(Folders, RemoveAllOfWhatIsNotThereSucceeds) {
  EXPECT_TRUE(removeAll(dir_ / "missing"));
  // Windows has a separate error for a missing parent folder, which must count as nothing to
  // remove as well.
  EXPECT_TRUE(removeAll(dir_ / "missing" / "below"));
  makeFile(dir_ / "file");
  EXPECT_TRUE(removeAll(dir_ / "file"));
  EXPECT_FALSE(present(dir_ / "file"));
}

#ifndef _WIN32
TEST_F(Folders, RemoveAllNeverFollowsALinkToAFolder) {
  makeFolder(dir_ / "kept");
  makeFile(dir_ / "kept" / "audio.flac");
  makeFolder(dir_ / "gone");
  fs::create_directory_symlink(dir_ / "kept", dir_ / "gone" / "link");
  ASSERT_TRUE(removeAll(dir_ / "gone"));
  EXPECT_TRUE(present(dir_ / "kept" / "audio.flac"));
}
#endif

}  // namespace
}  // namespace tv::platform
