// The cover picture of an ebook: real EPUB 3 and EPUB 2 books made by pandoc with and without
// --epub-cover-image, and small archives written with libzip for what pandoc never writes
// (covers outside the archive, over the limit, of a type that is no picture, disagreeing marks).
#include "library/epub_cover.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/zip_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

using test::readAll;
using test::TempDir;
using test::writeFile;
using test::writeZip;
using test::ZipEntry;

// The command goes through the shell, so callers put paths in single quotes. ASSERT_EQ returns
// from run alone: after a failed command the caller carries on, and the test is already marked as
// failed.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A picture made by FFmpeg, as a real cover would be (png or jpg by its name).
void picture(const fs::path& p) {
  // The colour source has no end of its own, so -frames:v 1 is what makes ffmpeg stop. With -y it
  // overwrites an existing file instead of asking and waiting for an answer.
  run("ffmpeg -loglevel error -y -f lavfi -i color=c=teal:s=60x90 -frames:v 1 '" + p.string() + "'");
}

// A pandoc EPUB of the given format ("epub3", "epub2"), with the cover picture `cover` when
// one is named. Its bytes are what the lookup must give back.
struct Pandoc {
  std::string format;
  std::string cover;  // file name of the picture, "" for none
};

// Puts text.md and the picture beside the book, so the book needs a folder of its own. The
// returned bytes serve as the expected cover in CoverCase::make, where "" means that no cover may
// be found.
std::string makePandoc(const fs::path& book, const Pandoc& p) {
  const fs::path dir = book.parent_path();
  writeFile(dir / "text.md", "---\ntitle: Covered\n---\n\n# One\n\nCall me Ishmael.\n");
  std::string command = "pandoc '" + (dir / "text.md").string() + "' --to " + p.format + " -o '" + book.string() + "'";
  if (p.cover.empty()) {
    run(command);
    return "";
  }
  // The picture has to exist before pandoc runs, since the option makes pandoc read it from disk.
  picture(dir / p.cover);
  run(command + " --epub-cover-image='" + (dir / p.cover).string() + "'");
  return readAll(dir / p.cover);
}

// Both arguments are pasted in as raw XML, so callers must pass well-formed elements. The metadata
// lands after a fixed title, the manifest items inside the manifest element.
std::string package(const std::string& metadata, const std::string& manifest) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>" +
         metadata +
         "</metadata>\n"
         "<manifest>" +
         manifest + "</manifest><spine/></package>\n";
}

// mimetype, a container naming OEBPS/content.opf, that package, and `more`.
std::vector<ZipEntry> book(const std::string& opf, std::vector<ZipEntry> more) {
  // The third field stores the entry uncompressed, as the EPUB format asks for mimetype, which
  // also has to come first.
  std::vector<ZipEntry> e = {
      {"mimetype", "application/epub+zip", true},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
       "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
      {"OEBPS/content.opf", opf}};
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

// An empty `properties` leaves the attribute out altogether, so a plain item looks as it would in
// a book that marks no cover this way.
std::string item(const std::string& id, const std::string& href, const std::string& type,
                 const std::string& properties = "") {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"" +
         (properties.empty() ? "" : " properties=\"" + properties + "\"") + "/>";
}

// The space after \xe0 ends the escape. Without it the following "a" is a hex digit too and would
// be read as part of the same escape.
const std::string kJpeg = "\xff\xd8\xff\xe0 a jpeg";

// One row of the table. What `make` returns decides the kind of check: with "" the lookup must
// find nothing, and `entry` and `mediaType` are not looked at.
struct CoverCase {
  const char* name;
  // Writes the ebook at the path and gives the bytes the cover must have ("" for none).
  std::function<std::string(const fs::path&)> make;
  // The name inside the archive after decoding and resolving, not the href:
  // "images/my%20cover.jpg#top" in OEBPS/content.opf gives "OEBPS/images/my cover.jpg".
  std::string entry;
  // The normalised form: the manifest's " IMAGE/JPEG " must come back as "image/jpeg".
  std::string mediaType;
};

// The lambda captures copies because it runs later, in the test loop, when the arguments of this
// call are gone.
std::function<std::string(const fs::path&)> zipped(std::vector<ZipEntry> entries, std::string want) {
  return [entries, want](const fs::path& p) {
    writeZip(p, entries);
    return want;
  };
}

TEST(EpubCover, FoundOrNone) {
  // Points at the item with id "pic". A case whose only item is called "other" therefore has a
  // mark that leads nowhere.
  const std::string meta = "<meta name=\"cover\" content=\"pic\"/>";
  // Exactly at the limit and still accepted; the case that appends "x" is the first size to be
  // refused.
  const std::string big(kCoverLimit, 'x');
  // Hrefs resolve from the package's folder, OEBPS. "../art/c.gif" becomes "art/c.gif", while
  // "../../c.png" climbs past the root and must give nothing, even though an entry is stored under
  // the literal name "../c.png".
  const std::vector<CoverCase> cases = {
      {"pandoc EPUB 3 (cover-image)", [](const fs::path& p) { return makePandoc(p, {"epub3", "front.png"}); },
       "EPUB/media/front.png", "image/png"},
      {"pandoc EPUB 2 (meta cover)", [](const fs::path& p) { return makePandoc(p, {"epub2", "front.jpg"}); },
       "EPUB/media/front.jpg", "image/jpeg"},
      {"pandoc EPUB 3 without a cover", [](const fs::path& p) { return makePandoc(p, {"epub3", ""}); }, "", ""},
      {"pandoc EPUB 2 without a cover", [](const fs::path& p) { return makePandoc(p, {"epub2", ""}); }, "", ""},
      {"cover-image among other properties, href percent-encoded, media type in capitals",
       zipped(book(package("", item("x", "text.xhtml", "application/xhtml+xml") +
                                   item("c", "images/my%20cover.jpg#top", " IMAGE/JPEG ", "svg cover-image")),
                   {{"OEBPS/images/my cover.jpg", kJpeg}}),
              kJpeg),
       "OEBPS/images/my cover.jpg", "image/jpeg"},
      {"cover-image wins over a meta naming another item",
       zipped(book(package(meta, item("pic", "old.png", "image/png") + item("new", "new.jpg", "image/jpeg", "cover-image")),
                   {{"OEBPS/old.png", "old"}, {"OEBPS/new.jpg", kJpeg}}),
              kJpeg),
       "OEBPS/new.jpg", "image/jpeg"},
      {"meta cover resolved against the package folder's parent",
       zipped(book(package(meta, item("pic", "../art/c.gif", "image/gif")), {{"art/c.gif", "GIF89a"}}), "GIF89a"),
       "art/c.gif", "image/gif"},
      {"a picture of exactly the limit",
       zipped(book(package(meta, item("pic", "c.png", "image/png")), {{"OEBPS/c.png", big}}), big), "OEBPS/c.png",
       "image/png"},
      {"no cover named", zipped(book(package("", item("pic", "c.png", "image/png")), {{"OEBPS/c.png", "png"}}), ""), "",
       ""},
      {"meta naming no item", zipped(book(package(meta, item("other", "c.png", "image/png")), {{"OEBPS/c.png", "p"}}), ""),
       "", ""},
      {"cover entry missing", zipped(book(package(meta, item("pic", "c.png", "image/png")), {}), ""), "", ""},
      {"cover entry empty", zipped(book(package(meta, item("pic", "c.png", "image/png")), {{"OEBPS/c.png", ""}}), ""),
       "", ""},
      {"href above the archive's root, entry stored under that name",
       zipped(book(package(meta, item("pic", "../../c.png", "image/png")), {{"../c.png", "png"}}), ""), "", ""},
      {"an href from \"/\" never reaches an entry stored with a leading slash",
       zipped(book(package(meta, item("pic", "/c.png", "image/png")), {{"/c.png", "png"}}), ""), "", ""},
      {"one byte over the limit",
       zipped(book(package(meta, item("pic", "c.png", "image/png")), {{"OEBPS/c.png", big + "x"}}), ""), "", ""},
      {"a zip bomb as cover",
       zipped(book(package(meta, item("pic", "c.png", "image/png")),
                   {{"OEBPS/c.png", "\x89PNG", false, 2ull << 30, 'z'}}),
              ""),
       "", ""},
      {"an SVG cover (script could ride in it)",
       zipped(book(package(meta, item("pic", "c.svg", "image/svg+xml")), {{"OEBPS/c.svg", "<svg/>"}}), ""), "", ""},
      {"a page as cover", zipped(book(package(meta, item("pic", "c.xhtml", "application/xhtml+xml")),
                                     {{"OEBPS/c.xhtml", "<html/>"}}),
                                 ""),
       "", ""},
      {"not an archive", [](const fs::path& p) {
         writeFile(p, "plain text");
         return std::string();
       }, "", ""},
  };
  // A new folder for each case keeps the text.md and pictures of one case from reaching the next.
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path file = tmp.path() / "book.epub";
    // This call writes the ebook, so it has to come before the lookup.
    const std::string want = c.make(file);
    const std::optional<EpubCover> cover = epubCover(file);
    if (want.empty()) {
      EXPECT_FALSE(cover) << c.name << ": found " << (cover ? cover->entry : "");
      continue;
    }
    // The lines below dereference `cover`, so this must be an ASSERT. A failure ends the test and
    // the remaining cases do not run.
    ASSERT_TRUE(cover) << c.name;
    EXPECT_EQ(cover->entry, c.entry) << c.name;
    EXPECT_EQ(cover->mediaType, c.mediaType) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes; EXPECT_EQ would print the
    // picture bytes themselves, up to the whole limit.
    EXPECT_TRUE(cover->data == want) << c.name << ": " << cover->data.size() << " bytes, not " << want.size();
  }
}

}  // namespace
}  // namespace tv
