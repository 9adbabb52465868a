// checkEpub, isDrm and epubMeta over real EPUBs made by pandoc and over small archives written
// with libzip for the edge cases, including hostile ones (zip bombs, huge documents, thousands
// of entries, names that point outside, files that are no ZIP at all).
#include "library/epub.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "library/zip_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

using test::patchBytes;
using test::TempDir;
using test::writeFile;
using test::writeZip;
using test::ZipEntry;

// Writes one rootfile for each path in the order given. The order matters to the tests, because
// epubMeta is expected to follow the first one only.
std::string container(const std::vector<std::string>& fullPaths) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                    "  <rootfiles>\n";
  for (const auto& p : fullPaths) {
    doc += "    <rootfile full-path=\"" + p + "\" media-type=\"application/oebps-package+xml\"/>\n";
  }
  return doc + "  </rootfiles>\n</container>\n";
}

// `after` follows the closed metadata element. Tests use it to break the XML at a point where
// title and author have already been read.
std::string opf(const std::string& metadata, const std::string& after = "<manifest/><spine/>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">\n"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
         metadata + "</metadata>\n" + after + "</package>\n";
}

// An empty author leaves dc:creator out, so the book has no creator element at all rather than an
// empty one.
std::string titled(const std::string& title, const std::string& author = "") {
  std::string m = "<dc:title>" + title + "</dc:title>";
  if (!author.empty()) m += "<dc:creator>" + author + "</dc:creator>";
  return opf(m);
}

// mimetype, a container naming OEBPS/content.opf, that package, and `more`.
std::vector<ZipEntry> book(const std::string& package, std::vector<ZipEntry> more = {}) {
  // The order is relied on: the package is entry 2, and the encrypted package case addresses it by
  // that index.
  std::vector<ZipEntry> e = {{"mimetype", "application/epub+zip", true},
                             {"META-INF/container.xml", container({"OEBPS/content.opf"})},
                             {"OEBPS/content.opf", package}};
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

using Maker = std::function<void(const fs::path&)>;

// Holds its own copy of the entries, so a Maker in the table can run long after the call that
// built it.
Maker zipOf(std::vector<ZipEntry> entries) {
  return [entries](const fs::path& p) { writeZip(p, entries); };
}

// A failed command returns from run only. The Maker that called it goes on, so later expectations
// of the same case may fail as well.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A real EPUB from pandoc, made from a small Markdown text.
Maker pandoc(const std::string& format, const std::string& title, const std::string& author) {
  // Title and author are copied into the lambda and later placed between single quotes in a shell
  // command, so neither may contain an apostrophe. The Markdown source is written next to the
  // book, in the case's own folder.
  return [=](const fs::path& p) {
    writeFile(p.parent_path() / "text.md", "# Chapter One\n\nCall me Ishmael. Some years ago...\n");
    run("pandoc '" + (p.parent_path() / "text.md").string() + "' --to " + format + " -o '" + p.string() +
        "' --metadata title='" + title + "' --metadata author='" + author + "'");
  };
}

// Cleaning works on the text alone. In "a/../../b/./c" the first ".." cancels "a", the second has
// nothing left to cancel and stays, and "." is dropped, which gives "../b/c". After a leading
// slash there is nothing to climb to, so "/../a" becomes "/a". An empty result is written as ".".
TEST(CleanSlashPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OEBPS/../content.opf", "content.opf"},
      {"./OEBPS/content.opf", "OEBPS/content.opf"},
      {"/content.opf", "/content.opf"},
      {"a//b///c/", "a/b/c"},
      {"", "."},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/b/../../..", ".."},
      {"/../a", "/a"},
      {"/", "/"},
      {"a\\..\\b", "a\\..\\b"},
      {"a/./b/.", "a/b"},
      {"...", "..."},
      {"a/../../b/./c", "../b/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanSlashPath(in), want) << in;
}

// An encryption manifest with one EncryptedData for each (algorithm, URI), as DRM and font
// obfuscation write them.
std::string encryption(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Algorithms and URIs are inserted unescaped, so they must not hold XML special characters.
  std::string doc = "<?xml version=\"1.0\"?><encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">";
  for (const auto& [algorithm, uri] : entries) {
    // Each entry carries two URI attributes: the key's, which is the same every time, and the one
    // in CipherReference, which names the encrypted file. Only the second says whether a font or a
    // content document is affected.
    doc += "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + algorithm +
           "\"/><ds:KeyInfo><ds:RetrievalMethod "
           "URI=\"license.lcpl#/encryption/content_key\"/></ds:KeyInfo><enc:CipherData><enc:CipherReference URI=\"" +
           uri + "\"/></enc:CipherData></enc:EncryptedData>";
  }
  return doc + "</encryption>";
}

// What checkEpub is expected to say. Being no EPUB outranks DRM: an archive with rights.xml but no
// container is kNotEpub.
enum class Verdict { kAccepted, kNotEpub, kDrm };

// One archive and the answers of all three functions about it. `drm` stands apart from `check`
// because they can differ: rights.xml without a container gives kNotEpub, yet isDrm is true.
struct EpubCase {
  const char* name;
  Maker make;
  Verdict check;
  bool drm;
  // Expected from epubMeta whatever the verdict: the pandoc book with rights.xml is refused, yet
  // still gives "Locked" and "Someone". An empty string means that nothing was found.
  std::string title;
  std::string author;
};

// Asks the three functions about the same file. Where an ASSERT fails only this function returns,
// so the caller's loop still reaches the later cases.
void expectCase(const EpubCase& c, const fs::path& file) {
  const Status st = checkEpub(file);
  switch (c.check) {
    // The streamed message is evaluated only when the expectation fails, so st.error() is not
    // called while `st` holds success.
    case Verdict::kAccepted: EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().text(); break;
    case Verdict::kNotEpub:
      // The lines below read the error, which exists only if the check failed.
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error(), notEpubError()) << c.name;
      EXPECT_EQ(st.error().text(), "that isn't an EPUB ebook") << c.name;
      break;
    case Verdict::kDrm:
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().text(), "this ebook is DRM-protected, so Tavrune can't read it") << c.name;
      break;
  }
  EXPECT_EQ(isDrm(file), c.drm) << c.name;
  // epubMeta reports no failure: an unreadable file, a missing package or broken XML shows as
  // empty fields.
  const EpubInfo meta = epubMeta(file);
  EXPECT_EQ(meta.title, c.title) << c.name;
  EXPECT_EQ(meta.author, c.author) << c.name;
}

TEST(Epub, RealBooksAndArchives) {
  const Verdict ok = Verdict::kAccepted, no = Verdict::kNotEpub, drm = Verdict::kDrm;
  // A decoy at OEBPS/content.opf. Where a case has two packages, the title that comes back, "Root"
  // or "Sub", tells which path was followed.
  const std::string two = opf("<dc:title>Sub</dc:title>");
  const std::vector<EpubCase> cases = {
      {"pandoc EPUB 3", pandoc("epub3", "Ærø Tales", "Zoë Brontë"), ok, false, "Ærø Tales", "Zoë Brontë"},
      {"pandoc EPUB 2", pandoc("epub2", "Moby-Dick", "Herman Melville"), ok, false, "Moby-Dick", "Herman Melville"},
      {"pandoc EPUB 3 with rights.xml added by zip", [](const fs::path& p) {
         // pandoc() only builds a Maker; the second pair of parentheses runs it, so the book
         // exists before zip adds to it.
         pandoc("epub3", "Locked", "Someone")(p);
         writeFile(p.parent_path() / "META-INF/rights.xml", "<rights/>");
         // zip records names as they are given, so it runs from the book's folder to store exactly
         // META-INF/rights.xml.
         run("cd '" + p.parent_path().string() + "' && zip -q '" + p.string() + "' META-INF/rights.xml");
       }, drm, true, "Locked", "Someone"},
      {"hand-made book", zipOf(book(titled("T", "A"))), ok, false, "T", "A"},
      {"rights.xml", zipOf(book(titled("T"), {{"META-INF/rights.xml", "<rights/>"}})), drm, true, "T", ""},
      {"sinf.xml", zipOf(book(titled("T"), {{"META-INF/sinf.xml", "<sinf/>"}})), drm, true, "T", ""},
      {"encryption.xml only", zipOf(book(titled("T"), {{"META-INF/encryption.xml", "<encryption/>"}})), ok, false, "T", ""},
      {"encryption.xml obfuscating fonts only", zipOf(book(titled("T"), {{"META-INF/encryption.xml", encryption({
       {"http://www.idpf.org/2008/embedding", "OEBPS/fonts/a.otf"}, {"http://ns.adobe.com/pdf/enc#RC", "OEBPS/b.dat"},
       {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/Fonts/C.TTF"}})}})), ok, false, "T", ""},
      {"encryption.xml naming content documents", zipOf(book(titled("T"), {{"META-INF/encryption.xml", encryption({
       {"http://www.idpf.org/2008/embedding", "OEBPS/fonts/a.otf"},
       {"http://www.w3.org/2001/04/xmlenc#aes256-cbc", "OEBPS/chapter1.xhtml"}})}})), drm, true, "T", ""},
      {"encryption.xml naming an image", zipOf(book(titled("T"), {{"META-INF/encryption.xml", encryption({
       {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/images/cover.jpg"}})}})), drm, true, "T", ""},
      {"Readium LCP licence", zipOf(book(titled("T"), {{"META-INF/license.lcpl", "{}"}})), drm, true, "T", ""},
      {"rights files elsewhere or in other case", zipOf(book(titled("T"), {{"OEBPS/META-INF/rights.xml", ""},
       {"META-INF/Rights.xml", ""}, {"META-INF/sinf.xml/", ""}})), ok, false, "T", ""},
      {"rights.xml but no container", zipOf({{"META-INF/rights.xml", ""}, {"OEBPS/content.opf", titled("T")}}),
       no, true, "", ""},
      {"container name in lower case", zipOf({{"meta-inf/container.xml", container({"OEBPS/content.opf"})},
       {"OEBPS/content.opf", titled("T")}}), no, false, "", ""},
      {"container only as a folder entry", zipOf({{"META-INF/container.xml/", ""}}), no, false, "", ""},
      {"empty archive", zipOf({}), no, false, "", ""},
      {"OEBPS/../content.opf", zipOf({{"META-INF/container.xml", container({"OEBPS/../content.opf"})},
       {"content.opf", titled("Root")}, {"OEBPS/content.opf", two}}), ok, false, "Root", ""},
      {"./OEBPS//x/../content.opf", zipOf({{"META-INF/container.xml", container({"./OEBPS//x/../content.opf"})},
       {"content.opf", titled("Root")}, {"OEBPS/content.opf", two}}), ok, false, "Sub", ""},
      {"leading slash stays", zipOf({{"META-INF/container.xml", container({"/content.opf"})},
       {"content.opf", titled("Root")}}), ok, false, "", ""},
      {"leading .. stays", zipOf({{"META-INF/container.xml", container({"../content.opf"})},
       {"content.opf", titled("Root")}}), ok, false, "", ""},
      {"backslash is an ordinary character", zipOf({{"META-INF/container.xml", container({"OEBPS\\content.opf"})},
       {"OEBPS/content.opf", two}, {"OEBPS\\content.opf", titled("Back")}}), ok, false, "Back", ""},
      {"entry names compared exactly", zipOf({{"META-INF/container.xml", container({"OEBPS/Content.opf"})},
       {"OEBPS/content.opf", two}}), ok, false, "", ""},
      {"only the first rootfile", zipOf({{"META-INF/container.xml", container({"a.opf", "b.opf"})},
       {"a.opf", titled("A")}, {"b.opf", titled("B")}}), ok, false, "A", ""},
      {"first rootfile missing", zipOf({{"META-INF/container.xml", container({"gone.opf", "b.opf"})},
       {"b.opf", titled("B")}}), ok, false, "", ""},
      {"broken container passes the check", zipOf({{"META-INF/container.xml", "<container><rootfiles>"},
       {"OEBPS/content.opf", titled("T")}}), ok, false, "", ""},
      {"container without rootfile", zipOf({{"META-INF/container.xml", "<container><rootfiles/></container>"},
       {"OEBPS/content.opf", titled("T")}}), ok, false, "", ""},
      {"container declares Latin-1", zipOf({{"META-INF/container.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
       "<container><rootfiles><rootfile full-path=\"a.opf\"/></rootfiles></container>"}, {"a.opf", titled("A")}}),
       ok, false, "", ""},
      {"package declares Latin-1", zipOf(book("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><package><metadata>"
       "<title>T</title></metadata></package>")), ok, false, "", ""},
      {"package broken before metadata", zipOf(book("<package>&nbsp;<metadata><title>T</title></metadata></package>")),
       ok, false, "", ""},
      {"package breaks after metadata", zipOf(book(opf("<dc:title>T</dc:title><dc:creator>A</dc:creator>",
       "<manifest><item href=\"&unknown;\"/></manifest>"))), ok, false, "T", "A"},
      {"first of two titles, trimmed", zipOf(book(opf("<dc:title>  \xC2\xA0The Title \xE3\x80\x80 \n</dc:title>"
       "<dc:title>Second</dc:title><dc:creator>\n First Author </dc:creator><dc:creator>Other</dc:creator>"))),
       ok, false, "The Title", "First Author"},
      {"creator without title", zipOf(book(opf("<dc:creator>A</dc:creator>"))), ok, false, "", "A"},
      {"package not UTF-8", zipOf(book(opf("<dc:creator>A</dc:creator><dc:title>Caf\xE9</dc:title>"))), ok, false, "", "A"},
      {"duplicate container name: the first counts", [](const fs::path& p) {
         // libzip refuses to add a name that is already there, so the second container goes in
         // under a name of the same length and is renamed in the raw bytes. Equal length keeps the
         // archive's offsets valid.
         writeZip(p, {{"META-INF/container.xml", container({"first.opf"})}, {"META-INF/container.xmX", container({"second.opf"})},
                      {"first.opf", titled("First")}, {"second.opf", titled("Second")}});
         patchBytes(p, "META-INF/container.xmX", "META-INF/container.xml");
       }, ok, false, "First", ""},
      {"package with a broken checksum keeps what was read", [](const fs::path& p) {
         writeZip(p, book(titled("T", "A")));
         // A checksum can be judged only after the last byte of the entry, and by then title and
         // author have been read. The test requires them to be kept.
         test::breakChecksum(p, "OEBPS/content.opf");
       }, ok, false, "T", "A"},
      {"encrypted package", [](const fs::path& p) {
         writeZip(p, book(titled("T")));
         zip_t* z = zip_open(p.c_str(), 0, nullptr);
         ASSERT_NE(z, nullptr);
         // Entry 2 is OEBPS/content.opf in the list that book() builds. The container stays
         // readable, so the check passes, but without the password the package yields no title.
         ASSERT_EQ(zip_file_set_encryption(z, 2, ZIP_EM_AES_256, "secret"), 0) << zip_strerror(z);
         // libzip writes its changes on close, so the encryption reaches the file only here.
         ASSERT_EQ(zip_close(z), 0);
       }, ok, false, "", ""},
      {"plain text", [](const fs::path& p) { writeFile(p, "just some text\n"); }, no, false, "", ""},
      {"empty file", [](const fs::path& p) { writeFile(p, ""); }, no, false, "", ""},
      {"missing file", [](const fs::path&) {}, no, false, "", ""},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, no, false, "", ""},
      {"PNG named .epub", [](const fs::path& p) {
         const fs::path png = p.parent_path() / "cover.png";
         // ffmpeg chooses the output format from the file name, so the picture is written as .png
         // and renamed afterwards.
         run("ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 -y '" + png.string() + "'");
         fs::rename(png, p);
       }, no, false, "", ""},
      {"truncated to half", [](const fs::path& p) {
         pandoc("epub3", "Cut", "Someone")(p);
         // A ZIP archive keeps its directory of entries at the end, so the first half alone has
         // none and cannot be opened.
         fs::resize_file(p, fs::file_size(p) / 2);
       }, no, false, "", ""},
      {"last bytes cut off", [](const fs::path& p) {
         pandoc("epub3", "Cut", "Someone")(p);
         // The record that ends a ZIP archive is at least 22 bytes long, so dropping 10 cuts into
         // it although all the entries are still present.
         fs::resize_file(p, fs::file_size(p) - 10);
       }, no, false, "", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "book.epub";
    // May leave no file behind: the missing file case does nothing, and the functions must cope
    // with a path that leads nowhere.
    c.make(file);
    expectCase(c, file);
  }
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// The highest resident memory the process has had so far, in KiB on Linux. It never falls, so a
// difference between two calls shows only growth beyond the earlier peak.
long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The ull suffix makes the product 64 bits wide, so that 5 * kGiB does not overflow.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
// Has to equal the library's own read limit; LimitIsExact computes its padding from it to the
// byte.
constexpr std::size_t kLimit = 4 * 1024 * 1024;

// Entries that inflate to gigabytes from a few megabytes on disk: reading stops at the limit,
// so what lies before it counts and nothing past it is ever inflated or held in memory.
TEST(Epub, ZipBombsStopAtTheLimit) {
  TempDir dir;
  const fs::path containerBomb = dir / "container-bomb.epub";
  // The start ends in an open comment, so the filler lies inside it. The rootfile is readable, but
  // the root element is not closed before the limit.
  ZipEntry bigContainer{"META-INF/container.xml",
                        "<container><rootfiles><rootfile full-path=\"a.opf\"/></rootfiles><!--"};
  bigContainer.size = 5 * kGiB;  // past 4 GiB: a ZIP64 entry
  writeZip(containerBomb, {bigContainer, {"a.opf", titled("A")}});

  const fs::path packageBomb = dir / "package-bomb.epub";
  // Here the comment opens after </package>, so the complete metadata stands in the first few
  // hundred bytes and must be found.
  ZipEntry bigPackage{"OEBPS/content.opf", opf("<dc:title>Big</dc:title><dc:creator>Author</dc:creator>") + "<!--"};
  bigPackage.size = 2 * kGiB;
  writeZip(packageBomb, {{"META-INF/container.xml", container({"OEBPS/content.opf"})}, bigPackage});
  ASSERT_LT(fs::file_size(containerBomb) + fs::file_size(packageBomb), 16u << 20) << "fixtures stay small";

  // Taken once both archives are written, so memory used to build them is already part of the peak
  // and is not counted against reading.
  const long before = peakRssKiB();
  // Accepted although the container does not parse: the check asks whether the entry exists, not
  // whether it makes sense.
  EXPECT_TRUE(checkEpub(containerBomb).has_value());
  // The container never closes within the limit, so it does not parse.
  EXPECT_EQ(epubMeta(containerBomb).title, "");
  const EpubInfo big = epubMeta(packageBomb);
  EXPECT_EQ(big.title, "Big");
  EXPECT_EQ(big.author, "Author");
  // The bound is 64 MiB, while the two entries would inflate to 7 GiB together.
  EXPECT_LT(peakRssKiB() - before, 64 * 1024) << "KiB of memory grown while reading the bombs";
}

// A 10 MB container.xml (stored, really 10 MB): only the first 4 MiB are read, so a root that
// closes after them gives nothing, while one that closes before them is read in full.
TEST(Epub, HugeContainerIsCutAtFourMiB) {
  const std::string pad(10'000'000, ' ');
  // Leaves the root open so that each case can choose on which side of the padding </container>
  // falls.
  const std::string head = "<container><rootfiles><rootfile full-path=\"a.opf\"/></rootfiles>";
  // In the first case the cut at 4194304 bytes falls inside the comment and the root stays open,
  // so no package is found. In the second the root has closed and only blanks are lost, so the
  // title is "A". Both pass checkEpub, since the entry is there.
  const std::vector<EpubCase> cases = {
      {"padding inside the root",
       zipOf({{"META-INF/container.xml", head + "<!--" + pad + "-->" + "</container>", true}, {"a.opf", titled("A")}}),
       Verdict::kAccepted, false, "", ""},
      {"padding after the root",
       zipOf({{"META-INF/container.xml", head + "</container>" + pad, true}, {"a.opf", titled("A")}}),
       Verdict::kAccepted, false, "A", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir / "big.epub");
    expectCase(c, dir / "big.epub");
  }
}

// The limit is exactly 4194304 bytes: a title whose end tag ends at the last byte read counts,
// one byte later it does not.
TEST(Epub, LimitIsExact) {
  // The creator stands before the padding, so it must be found in both rounds, even in the one
  // that loses the title.
  const std::string before = "<package><metadata><dc:creator>A</dc:creator><!--";
  const std::string title = "--><dc:title>Edge</dc:title>";
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    // `before` has 49 bytes and `title` 28, so the padding is 4194304 - 49 - 28 = 4194227 blanks.
    // The end tag then finishes on byte 4194304; with `extra` at 1 its closing ">" is byte 4194305
    // and is cut off.
    const std::size_t pad = kLimit - before.size() - title.size() + extra;
    TempDir dir;
    // The closing tags of metadata and package lie past the limit in both rounds, so the title has
    // to count without them.
    writeZip(dir / "edge.epub", {{"META-INF/container.xml", container({"p.opf"})},
                                 {"p.opf", before + std::string(pad, ' ') + title + "</metadata></package>"}});
    const EpubInfo meta = epubMeta(dir / "edge.epub");
    EXPECT_EQ(meta.title, extra == 0 ? "Edge" : "") << "end tag " << extra << " byte(s) past the limit";
    EXPECT_EQ(meta.author, "A");
  }
}

TEST(Epub, ThousandsOfEntries) {
  std::vector<ZipEntry> many;
  // Stored uncompressed, which spares deflating 5000 tiny entries.
  for (int i = 0; i < 5000; ++i) many.push_back({"OEBPS/text/ch" + std::to_string(i) + ".xhtml", "<html/>", true});
  std::vector<ZipEntry> withBook = many;
  // Added last, so the container is found only by a lookup that gets past all 5000 chapters.
  withBook.push_back({"META-INF/container.xml", container({"OEBPS/content.opf"})});
  withBook.push_back({"OEBPS/content.opf", titled("Long", "Writer")});
  const std::vector<EpubCase> cases = {
      {"container after 5000 entries", zipOf(withBook), Verdict::kAccepted, false, "Long", "Writer"},
      {"5000 entries, no container", zipOf(many), Verdict::kNotEpub, false, "", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir / "many.epub");
    expectCase(c, dir / "many.epub");
  }
}

// Inspection never extracts: entries named to escape the folder leave no file anywhere.
TEST(Epub, NamesPointingOutsideTouchNothing) {
  TempDir dir;
  // The temporary folder's own name marks each planted file, so that a stray one can be told from
  // unrelated files in shared folders.
  const std::string tag = dir.path().filename().string();
  // Two levels deep, so that "../../" from the book's folder would land in `dir`, where the
  // listing below would show it.
  const fs::path inner = dir / "a/b";
  fs::create_directories(inner);
  const std::vector<std::string> names = {"../../" + tag + "-up.txt", "/tmp/" + tag + "-abs.txt",
                                          "..\\..\\" + tag + "-back.txt"};
  std::vector<ZipEntry> entries = book(titled("T"));
  for (const auto& n : names) entries.push_back({n, "payload"});
  // Begins with the name of a DRM marker but goes on after it, so isDrm must compare whole entry
  // names and answer false.
  entries.push_back({"META-INF/rights.xml/../../../" + tag + "-rights.xml", "x"});
  writeZip(inner / "book.epub", entries);

  EXPECT_TRUE(checkEpub(inner / "book.epub").has_value());
  EXPECT_FALSE(isDrm(inner / "book.epub"));
  EXPECT_EQ(epubMeta(inner / "book.epub").title, "T");

  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) found.push_back(e.path());
  // Directory iteration has no promised order, but each folder here holds a single entry, so the
  // sequence is fixed. A file written anywhere below `dir` would make the list longer.
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "a", inner, inner / "book.epub"}));
  // Covers the places where absolute names, or names taken relative to the working folder, would
  // end up. Only the top level is searched.
  for (const fs::path& p : {fs::temp_directory_path(), fs::current_path(), fs::path("/tmp")}) {
    for (const auto& e : fs::directory_iterator(p)) {
      // The added "-" keeps the temporary folder itself, named `tag` alone, from matching.
      EXPECT_EQ(e.path().filename().string().find(tag + "-"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace tv
