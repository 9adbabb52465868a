/*
 * Checks how archive entries are chosen and written out: first the two rules as plain functions
 * from entry name to target path, then unzipSome applying a rule to real zip files. An empty
 * target leaves the entry out; any other is taken relative to the output folder. The tests build
 * archives in a temporary folder, in places patch their bytes afterwards, and compare the set of
 * files found on disk, so an extra file fails as surely as a missing one.
 */
#include "installer/unzip.h"

#include <gtest/gtest.h>

#include <set>

#include "library/zip_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::TempDir;
using test::writeZip;

TEST(ExtractRules, PickTheToolsAndNothingElse) {
  // An entry name with the target expected from each rule. Case and depth matter: whisperRule
  // takes direct children of "Release/", so "release/x.dll" and "Release/sub/x.dll" give nothing,
  // while a top-level LICENSE is kept. ffmpegRule needs a slash before "bin", so "/bin/ffmpeg.exe"
  // matches and "bin/ffmpeg.exe" does not.
  struct Case {
    const char* name;
    const char* whisper;
    const char* ffmpeg;
  } cases[] = {
      {"Release/whisper-cli.exe", "whisper/whisper-cli.exe", ""},
      {"Release/ggml.dll", "whisper/ggml.dll", ""},
      {"Release/", "", ""},
      {"Release/sub/x.dll", "", ""},
      {"release/x.dll", "", ""},
      {"x/Release/y.dll", "", ""},
      {"Release", "", ""},
      {"ffmpeg-9.1-essentials_build/bin/ffmpeg.exe", "", "ffmpeg.exe"},
      {"/bin/ffmpeg.exe", "", "ffmpeg.exe"},
      {"bin/ffmpeg.exe", "", ""},
      {"a/bin/ffprobe.exe", "", ""},
      {"a/bin/FFMPEG.exe", "", ""},
      {"a/bin/ffmpeg.exe/", "", ""},
      {"ffmpeg-9.1-essentials_build/LICENSE", "", "ffmpeg-LICENSE.txt"},
      {"LICENSE", "whisper/LICENSE.txt", ""},
      {"LICENSE.txt", "whisper/LICENSE.txt", ""},
      {"Release/whisper.cpp.txt", "whisper/whisper.cpp.txt", ""},
      {"x/LICENSE.txt", "", ""},
      {"a/license", "", ""},
      {"a/LICENSE.txt", "", ""},
  };
  // Both rules see each name, which also shows that neither picks up the other archive's tools.
  for (const Case& c : cases) {
    EXPECT_EQ(whisperRule(c.name), c.whisper) << c.name;
    EXPECT_EQ(ffmpegRule(c.name), c.ffmpeg) << c.name;
  }
}

// Every file below root, as "a/b" paths.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are dropped, so an empty one goes unnoticed by the callers. The generic form has
    // forward slashes on Windows too, which lets one expected set serve both systems.
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).generic_string());
  }
  return out;
}

TEST(UnzipSome, ExtractsTheSelectedFilesInDirectoryOrder) {
  TempDir tmp;
  const fs::path zip = tmp / "a.zip";
  // The names dup1.dll and dup2.dll have the same length, so one can be patched into the other
  // later without shifting any offset in the archive.
  writeZip(zip, {
                    {"Release/", ""},
                    {"Release/whisper-cli.exe", "cli"},
                    {"Release/sub/", ""},
                    {"Release/sub/x.dll", "nested"},
                    {"Release/ggml.dll", std::string(600 * 1024, 'g')},  // several copy buffers
                    {"Release/dup1.dll", "first"},
                    {"Release/dup2.dll", "second"},
                    {"README.md", "readme"},
                    {"Release/empty.dll", "", true},
                });
  // libzip refuses to write two entries of one name; the later of the two must win.
  test::patchBytes(zip, "Release/dup2.dll", "Release/dup1.dll");
  std::vector<std::string> seen;
  const fs::path out = tmp / "engine";
  // Records each name before deciding, so seen shows that folder entries and unselected files are
  // offered to the rule too, and a duplicate name twice.
  auto rule = [&](std::string_view name) {
    seen.emplace_back(name);
    return whisperRule(name);
  };
  ASSERT_TRUE(unzipSome(zip, out, rule));
  EXPECT_EQ(seen, (std::vector<std::string>{"Release/", "Release/whisper-cli.exe", "Release/sub/", "Release/sub/x.dll",
                                            "Release/ggml.dll", "Release/dup1.dll", "Release/dup1.dll", "README.md",
                                            "Release/empty.dll"}));
  EXPECT_EQ(filesBelow(out), (std::set<std::string>{"whisper/whisper-cli.exe", "whisper/ggml.dll", "whisper/dup1.dll",
                                                    "whisper/empty.dll"}));
  EXPECT_EQ(readAll(out / "whisper/whisper-cli.exe"), "cli");
  EXPECT_EQ(readAll(out / "whisper/ggml.dll"), std::string(600 * 1024, 'g'));
  // Both entries have the same target; extraction follows the archive's order, so the second
  // overwrites the first.
  EXPECT_EQ(readAll(out / "whisper/dup1.dll"), "second");
  EXPECT_EQ(readAll(out / "whisper/empty.dll"), "");
}

TEST(UnzipSome, FolderEntriesAreSkippedEvenWhenARuleSelectsThem) {
  TempDir tmp;
  const fs::path zip = tmp / "a.zip";
  writeZip(zip, {{"dir/", ""}, {"file", "x"}});
  // This rule returns names unchanged, so "dir/" is selected as well. It must be passed over
  // without an error and without becoming a file.
  ASSERT_TRUE(unzipSome(zip, tmp / "out", [](std::string_view name) { return std::string(name); }));
  EXPECT_EQ(filesBelow(tmp / "out"), (std::set<std::string>{"file"}));
}

// An archive is downloaded from the internet: whatever its names and whatever a rule makes of
// them, nothing may land outside the target folder or in a Windows stream or drive.
TEST(UnzipSome, TargetsThatLeaveTheFolderAreRefused) {
  TempDir tmp;
  const fs::path zip = tmp / "a.zip";
  const std::vector<std::string> targets = {
      "../evil", "a/../../evil",    "/tmp/evil", "a//b",  "./a",     "a/.",
      "..",      "a\\..\\..\\evil", "c:evil",    "x:y/z", "ok/file",
  };
  std::vector<test::ZipEntry> entries;
  // Entry e0 stands for the first target, e1 for the next, and the rule below reads the number
  // back from the name. The entry names stay harmless; only the rule's answers are hostile.
  for (std::size_t i = 0; i < targets.size(); ++i) entries.push_back({"e" + std::to_string(i), "data"});
  writeZip(zip, entries);
  const fs::path out = tmp / "engine";
  // A refused target is skipped, not reported: the call succeeds and the good entry after the bad
  // ones is still written.
  ASSERT_TRUE(
      unzipSome(zip, out, [&](std::string_view name) { return targets[std::stoul(std::string(name.substr(1)))]; }));
  // Lists the whole temporary folder, not just engine, because "../evil" would land beside it.
  // Targets such as "a//b" or "./a" would stay inside and are refused all the same.
  EXPECT_EQ(filesBelow(tmp.path()), (std::set<std::string>{"a.zip", "engine/ok/file"}));

  // The whisper rule on names crafted the same way.
  writeZip(zip, {{"Release/..", "x"},
                 {"Release/.", "x"},
                 {"Release/..\\..\\evil.dll", "x"},
                 {"Release/c:evil.dll", "x"},
                 {"Release/ok.dll", "ok"}});
  ASSERT_TRUE(unzipSome(zip, tmp / "w", whisperRule));
  EXPECT_EQ(filesBelow(tmp / "w"), (std::set<std::string>{"whisper/ok.dll"}));
}

TEST(UnzipSome, Failures) {
  TempDir tmp;
  const fs::path good = tmp / "good.zip";
  writeZip(good, {{"Release/a.dll", std::string(1000, 'a')}, {"Release/b.dll", "b"}});

  test::writeFile(tmp / "plain.zip", "not an archive");
  auto e = unzipSome(tmp / "plain.zip", tmp / "out", whisperRule);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "open " + (tmp / "plain.zip").string() + ": Not a zip archive");

  e = unzipSome(tmp / "missing.zip", tmp / "out", whisperRule);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "open " + (tmp / "missing.zip").string() + ": No such file");  // libzip's words

  const fs::path broken = tmp / "broken.zip";
  fs::copy_file(good, broken);
  // a.dll comes before b.dll in the archive, so the absence of b.dll afterwards shows that the
  // extraction stopped at the damaged entry.
  test::breakChecksum(broken, "Release/a.dll");
  e = unzipSome(broken, tmp / "out", whisperRule);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "read Release/a.dll: CRC error");
  EXPECT_FALSE(fs::exists(tmp / "out/whisper/b.dll")) << "the first failure ends the extraction";

  // "whisper" is a file, so the folder for the entries cannot be made.
  test::writeFile(tmp / "blocked/whisper", "");
  // The archive is sound here and in the next case; what fails is the place the files should go
  // to.
  e = unzipSome(good, tmp / "blocked", whisperRule);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().text().starts_with("mkdir " + (tmp / "blocked" / "whisper").string() + ": "))
      << e.error().text();

  // A folder where a file must go.
  fs::create_directories(tmp / "taken/whisper/a.dll");
  e = unzipSome(good, tmp / "taken", whisperRule);
  ASSERT_FALSE(e);
#ifdef _WIN32  // the system's own words for it
  // "whisper/a.dll" is appended in one piece to keep its forward slash in the expected text, as in
  // the target the rule returns.
  EXPECT_TRUE(e.error().text().starts_with("open " + (tmp / "taken" / "whisper/a.dll").string() + ": "))
      << e.error().text();
#else
  EXPECT_EQ(e.error().text(), "open " + (tmp / "taken/whisper/a.dll").string() + ": Is a directory");
#endif
}

}  // namespace
}  // namespace tv
