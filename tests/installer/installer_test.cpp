/*
 * Runs installEngine against a local server and checks what lands in the engine folder, which
 * progress is reported and which error text comes back. SetUp builds two zips and a plain body,
 * serves them and derives the table's digests from the same bytes. A test then alters the server,
 * the table or the engine path and calls install() again; the folder and the server's hit counts
 * carry over between runs, while the reports start afresh. The last test stands outside the
 * fixture and checks the built-in table.
 */
#include "installer/installer.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "installer/download_server.h"
#include "library/zip_fixture.h"
#include "platform/digest.h"
#include "support/in_netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::DownloadServer;
using test::readAll;
using test::Served;
using test::TempDir;

// The sizes of the real table, so the fractions are those a user would see.
constexpr std::int64_t kSizes[] = {8194445, 119467219, 147964211};
// The sum is 275625875, which a double holds exactly, so in the fractions below only the division
// rounds.
constexpr double kTotal = static_cast<double>(kSizes[0] + kSizes[1] + kSizes[2]);

// The name follows from the contents alone: a dot and the first 16 of the digest's 64 hex digits.
// Other bytes therefore mean another marker.
std::string marker(const std::string& body) { return "." + sha256Hex(body).substr(0, 16); }

struct Report {
  std::string message;
  double fraction;
};

// The three rows of the real table, served by a local server from small files of the same kinds.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TV_REQUIRE_NETNS();
    server = std::make_unique<DownloadServer>();
    test::writeZip(tmp / "w.zip", {{"Release/", ""},
                                   {"Release/whisper-cli.exe", "cli"},
                                   {"Release/ggml.dll", "ggml"},
                                   {"Release/sub/x.dll", "x"},
                                   {"README.md", "r"}});
    // The last entry holds other bytes than the wanted ffmpeg.exe, so a rule that also took a
    // top-level bin/ would show up as "top-level" in the extracted file.
    test::writeZip(tmp / "f.zip", {{"ffmpeg-9.1-essentials_build/", ""},
                                   {"ffmpeg-9.1-essentials_build/bin/ffmpeg.exe", "ffmpeg"},
                                   {"ffmpeg-9.1-essentials_build/bin/ffprobe.exe", "ffprobe"},
                                   {"ffmpeg-9.1-essentials_build/LICENSE", "GPL"},
                                   {"bin/ffmpeg.exe", "top-level"}});
    bodies = {readAll(tmp / "w.zip"), readAll(tmp / "f.zip"), http::test::patternBytes(600 * 1024)};
    const char* names[] = {"speech engine", "audio tools", "English speech model"};
    const char* paths[] = {"/w/whisper-bin-x64.zip", "/f/ffmpeg.zip", "/m/ggml-base.en.bin"};
    // The empty third rule makes its row a plain file: it is moved into place whole instead of
    // being unpacked.
    const ExtractRule rules[] = {whisperRule, ffmpegRule, {}};
    for (std::size_t i = 0; i < 3; ++i) {
      server->put(paths[i], {200, bodies[i]});
      // The declared size is the real table's, not the body's: the model row claims 147964211
      // bytes but 614400 are served. The install must still succeed, so the size serves the
      // progress fractions and is no check on the download.
      table.push_back({names[i], server->url(paths[i]), sha256Hex(bodies[i]), kSizes[i], rules[i]});
    }
  }

  // Reads engine and table as they are at the call, so a test changes those members first.
  // Afterwards reports holds this run only.
  Status install() {
    reports.clear();
    return installEngine(
        {}, engine,
        [this](std::string_view m, double f) {
          reports.push_back({std::string(m), f});
        },
        table);
  }

  TempDir tmp;
  // Initialized from tmp, so it must stay declared after it. SetUp makes neither data nor engine;
  // the installer has to create both levels.
  fs::path engine = tmp / "data/engine";
  std::unique_ptr<DownloadServer> server;  // made once the test knows it runs in the namespace
  std::vector<std::string> bodies;
  std::vector<EngineDownload> table;
  std::vector<Report> reports;
};

TEST_F(InstallTest, InstallsEveryRowThenSkipsWhatIsMarked) {
  ASSERT_TRUE(install());
  EXPECT_EQ(readAll(engine / "whisper/whisper-cli.exe"), "cli");
  EXPECT_EQ(readAll(engine / "whisper/ggml.dll"), "ggml");
  EXPECT_EQ(readAll(engine / "ffmpeg.exe"), "ffmpeg");
  EXPECT_EQ(readAll(engine / "ffmpeg-LICENSE.txt"), "GPL");
  EXPECT_EQ(readAll(engine / "ggml-base.en.bin"), bodies[2]);
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(engine))
    names.insert(e.path().lexically_relative(engine).generic_string());
  EXPECT_EQ(names, (std::set<std::string>{"whisper", "whisper/whisper-cli.exe", "whisper/ggml.dll", "ffmpeg.exe",
                                          "ffmpeg-LICENSE.txt", "ggml-base.en.bin", marker(bodies[0]),
                                          marker(bodies[1]), marker(bodies[2])}))
      << "no download.part, nothing else of the archives";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fs::file_size(engine / marker(bodies[i])), 0u);
#ifndef _WIN32  // Windows has no such modes
    EXPECT_EQ(fs::status(engine / marker(bodies[i])).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
  }

  // The reports: each row's name with fractions of the whole table that only grow, each within
  // its row's share, and ("done", 1.0) at the end.
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports.back().message, "done");
  EXPECT_EQ(reports.back().fraction, 1.0);
  double last = 0, start = 0;
  std::size_t row = 0;
  // Leaves out the final "done". When a message differs from the current row's name, the inner
  // loop moves on and adds that row's size to start. It cannot step back, so a report for an
  // earlier row drives row to 3 and fails the assertion.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    while (row < 3 && reports[i].message != table[row].name) start += static_cast<double>(kSizes[row++]);
    ASSERT_LT(row, 3u) << "report " << i << " names " << reports[i].message << " out of order";
    EXPECT_GT(reports[i].fraction, last) << i;
    EXPECT_GT(reports[i].fraction, start / kTotal) << i;
    EXPECT_LE(reports[i].fraction, (start + static_cast<double>(bodies[row].size())) / kTotal) << i;
    last = reports[i].fraction;
  }
  // The bytes received count, not the declared size: (127661664 + 614400) / 275625875, about
  // 0.465. The progress then jumps from there to 1.0.
  EXPECT_EQ(reports[reports.size() - 2].fraction,
            (kSizes[0] + kSizes[1] + static_cast<double>(bodies[2].size())) / kTotal);

  // Again: every row is marked, so nothing is fetched, and only the end is reported.
  const int hits = server->totalHits();
  ASSERT_TRUE(install());
  EXPECT_EQ(server->totalHits(), hits);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "done");
  EXPECT_EQ(reports[0].fraction, 1.0);

  // The marker alone decides: files deleted since are not fetched again.
  fs::remove_all(engine / "whisper");
  fs::remove(engine / "ggml-base.en.bin");
  ASSERT_TRUE(install());
  EXPECT_EQ(server->totalHits(), hits);
  EXPECT_FALSE(fs::exists(engine / "whisper"));

  // A row changed to another file has another marker, so that row alone downloads again.
  bodies[2] = "a newer model";
  server->put("/m/ggml-base.en.bin", {200, bodies[2]});
  // The digest both checks the download and names the marker. Changing it leaves the row unmarked,
  // and the served body has to change with it or the checksum would fail.
  table[2].sha256 = sha256Hex(bodies[2]);
  ASSERT_TRUE(install());
  EXPECT_EQ(server->totalHits(), hits + 1);
  EXPECT_EQ(readAll(engine / "ggml-base.en.bin"), "a newer model") << "the model is replaced";
}

TEST_F(InstallTest, AfterAFailedRowTheNextRunResumesThere) {
  server->put("/f/ffmpeg.zip", {404, "gone"});
  auto e = install();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "couldn't download the audio tools: the server answered 404 Not Found");
  EXPECT_TRUE(fs::exists(engine / marker(bodies[0])));
  EXPECT_FALSE(fs::exists(engine / marker(bodies[1])));
  EXPECT_FALSE(fs::exists(engine / "download.part"));
  EXPECT_EQ(server->hits("/m/ggml-base.en.bin"), 0) << "later rows are not attempted";
  EXPECT_NE(reports.back().message, "done");

  server->put("/f/ffmpeg.zip", {200, bodies[1]});
  ASSERT_TRUE(install());
  EXPECT_EQ(server->hits("/w/whisper-bin-x64.zip"), 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].message, "audio tools");
  // A skipped row still counts as done, so the second run starts from 8194445 / 275625875 and not
  // from zero.
  EXPECT_GE(reports[0].fraction, kSizes[0] / kTotal);
  EXPECT_LE(reports[0].fraction, (kSizes[0] + static_cast<double>(bodies[1].size())) / kTotal);
  EXPECT_NEAR(kSizes[0] / kTotal, 0.0297, 0.0001);
  EXPECT_EQ(readAll(engine / "ffmpeg.exe"), "ffmpeg");
}

TEST_F(InstallTest, ADamagedFileIsRemovedAndLeavesNoMarker) {
  // Replacing the last byte keeps the length, so only the digest can tell the difference.
  const std::string damaged = bodies[0].substr(0, bodies[0].size() - 1) + "!";
  server->put("/w/whisper-bin-x64.zip", {200, damaged});
  auto e = install();
  ASSERT_FALSE(e);
  // The checksum quoted is that of the bytes that arrived, cut to 12 digits, not the one the table
  // expects.
  EXPECT_EQ(e.error().text(), "couldn't download the speech engine: the file was damaged on the way (checksum " +
                                  sha256Hex(damaged).substr(0, 12) + "\u2026)");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(engine), {}), std::vector<fs::path>{})
      << "neither download.part nor a marker nor an extracted file";
}

TEST_F(InstallTest, ExtractionAndMoveErrorsAreNotDownloadErrors) {
  // A file that matches its digest but is no archive: the error is libzip's, the file stays
  // for the next attempt (which truncates it).
  bodies[0] = "not a zip";
  server->put("/w/whisper-bin-x64.zip", {200, bodies[0]});
  // With a matching digest the row passes the checksum and gets as far as unpacking.
  table[0].sha256 = sha256Hex(bodies[0]);
  auto e = install();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "open " + (engine / "download.part").string() + ": Not a zip archive");
  EXPECT_EQ(readAll(engine / "download.part"), "not a zip");
  EXPECT_FALSE(fs::exists(engine / marker(bodies[0])));

  // The model cannot be moved over a folder of its name.
  table.erase(table.begin(), table.begin() + 2);
  fs::create_directories(engine / "ggml-base.en.bin/x");
  e = install();
  ASSERT_FALSE(e);
  EXPECT_TRUE(
      std::regex_match(e.error().text(), std::regex(R"(rename .*[/\\]download.part .*[/\\]ggml-base.en.bin: .+)")))
      << e.error().text();
  EXPECT_EQ(readAll(engine / "download.part"), bodies[2]);
  EXPECT_FALSE(fs::exists(engine / marker(bodies[2])));
}

TEST_F(InstallTest, AnEngineFolderThatCannotBeMadeIsTheError) {
  // A plain file in the middle of the path makes creating the folder fail. The zero hits below
  // show that this happens before anything is requested.
  test::writeFile(tmp / "data/file", "");
  engine = tmp / "data/file/engine";
  auto e = install();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "mkdir " + engine.string() + ": Not a directory");
  EXPECT_EQ(server->totalHits(), 0);
}

TEST(EngineDownloadTable, RowsAndPlatformChoice) {
  const auto& all = allEngineDownloads();
  ASSERT_EQ(all.size(), 3u);
  const std::regex digest("[0-9a-f]{64}");
  const char* names[] = {"speech engine", "audio tools", "English speech model"};
  const char* files[] = {"/whisper-bin-x64.zip", "/ffmpeg-9.1-essentials_build.zip", "/ggml-base.en.bin"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].name, names[i]);
    EXPECT_TRUE(all[i].url.starts_with("https://") && all[i].url.ends_with(files[i])) << all[i].url;
    EXPECT_TRUE(std::regex_match(all[i].sha256, digest)) << all[i].name;
    // Ties kSizes to the built-in table: a row changed there must be changed at the top as well.
    EXPECT_EQ(all[i].size, kSizes[i]);
  }
  EXPECT_EQ(all[0].extract("Release/whisper-cli.exe"), "whisper/whisper-cli.exe");
  EXPECT_EQ(all[1].extract("x/bin/ffmpeg.exe"), "ffmpeg.exe");
  EXPECT_FALSE(all[2].extract);
  const auto& here = engineDownloadTable();
#ifdef _WIN32
  EXPECT_EQ(here.size(), 3u);
#else
  ASSERT_EQ(here.size(), 1u) << "the tools come from the system";
  EXPECT_EQ(here[0].url, all[2].url);
#endif
}

}  // namespace
}  // namespace tv
