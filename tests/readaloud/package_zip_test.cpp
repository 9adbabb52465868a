// The archive writer's copies from an ebook: names kept byte for byte with their marking.
#include "readaloud/package_zip.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library/zip_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(PackageZip, EntriesFromTheEbookKeepTheirNameBytesAndMarking) {
  struct Case {
    std::string name;
    bool utf8;
  };
  const std::string cp437 = "\x9a";  // "Ü" as an old Windows tool wrote it
  const std::vector<Case> cases = {
      {"OEBPS/plain.jpg", true},
      {"OEBPS/\xc3\xa9t\xc3\xa9.jpg", true},  // marked UTF-8
      {"OEBPS/" + cp437 + "ber.jpg", false},
      {"OEBPS/" + cp437 + "ber.xhtml", false},  // rewritten rather than copied
  };
  test::TempDir tmp;
  // libzip writes no such name: the CP437 byte goes in over a stand-in.
  std::vector<test::ZipEntry> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string written = cases[i].name;
    std::replace(written.begin(), written.end(), '\x9a', '#');
    entries.push_back({written, "entry " + std::to_string(i)});
  }
  test::writeZip(tmp / "ebook.epub", entries);
  test::patchBytes(tmp / "ebook.epub", "/#ber", "/" + cp437 + "ber");
  auto from = ZipArchive::open(tmp / "ebook.epub");
  ASSERT_TRUE(from);
  ASSERT_EQ(from->size(), cases.size());

  auto out = PackageZip::create(tmp / "out.epub");
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(from->nameIsUtf8(i), cases[i].utf8);
    const Status st = cases[i].name.ends_with(".xhtml")
                          ? out->addBytes(from->name(i), "rewritten", PackageZip::Store::kCompress, from->nameIsUtf8(i))
                          : out->addCopy(from->name(i), *from, i);
    ASSERT_TRUE(st) << st.error().text();
  }
  const Status closed = out->close({}, [](double) {});
  ASSERT_TRUE(closed) << closed.error().text();

  auto written = ZipArchive::open(tmp / "out.epub");
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(written->name(i), cases[i].name);
    EXPECT_EQ(written->nameIsUtf8(i), cases[i].utf8);
    EXPECT_EQ(written->readPrefix(i, 100), i == 3 ? "rewritten" : "entry " + std::to_string(i));
  }
}

}  // namespace
}  // namespace tv
