// The running text of an ebook: a real pandoc EPUB, and hand-made archives for the spine's
// rules and for hostile content (bombs, endless spines, deep nesting, entities, other encodings).
#include "library/epub_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "library/epub_xml.h"
#include "library/strict_xml.h"
#include "library/zip_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tv {
namespace {

using test::TempDir;
using test::writeFile;
using test::writeZip;
using test::ZipEntry;

// The documents' texts, each with blanks squeezed, joined by " | ".
std::string textOf(const fs::path& ebook) {
  // An empty document leaves a trace here only after a non-empty one: a second document without
  // text gives "Clean | ", while an empty first one gives the same "" as no document at all. Tests
  // that must tell those two apart count callbacks instead.
  std::string out;
  epubText(ebook, [&](std::string_view text) {
    std::string doc;
    for (char c : text) {
      // Only the ASCII blanks are squeezed. The bytes of a no-break space (U+00A0) or a word
      // joiner (U+2060) pass through, so an expected text can check for them.
      if (c == ' ' || c == '\n' || c == '\t') {
        // A blank is kept only after a character that isn't one, so leading blanks vanish and a
        // run becomes one space. A single trailing space can remain, and is popped after the loop.
        if (!doc.empty() && doc.back() != ' ') doc.push_back(' ');
      } else {
        doc.push_back(c);
      }
    }
    if (!doc.empty() && doc.back() == ' ') doc.pop_back();
    if (!out.empty()) out += " | ";
    out += doc;
    // Returning true asks for the next document; false would end the reading.
    return true;
  });
  return out;
}

std::string container(const std::string& fullPath) {
  // fullPath goes into the attribute unescaped, so it must not hold a quote, an ampersand or a
  // less-than sign.
  return "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"" +
         fullPath + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package whose manifest holds items (id, href) and whose spine names idrefs.
std::string package(const std::vector<std::pair<std::string, std::string>>& items,
                    const std::vector<std::string>& spine) {
  // The elements carry the opf prefix, so these packages are found only by a reader that looks
  // past prefixes. The manifest-entity case writes its package by hand, without one.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
                    "version=\"3.0\"><opf:metadata/><opf:manifest>";
  for (const auto& [id, href] : items) {
    doc += "<opf:item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
  }
  doc += "</opf:manifest><opf:spine>";
  // Nothing checks an idref against the items, so a spine can name an unknown id or repeat one, as
  // the cases below need.
  for (const auto& idref : spine) doc += "<opf:itemref idref=\"" + idref + "\"/>";
  return doc + "</opf:spine></opf:package>";
}

// The default title is in none of the expected texts, so each document built with it also checks
// that the head is left out. The body is pasted raw, which lets a case put broken bytes or markup
// in it.
std::string xhtml(const std::string& body, const std::string& head = "<title>Head title</title>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" + head +
         "</head><body>" + body + "</body></html>";
}

// text inside `depth` nested div elements.
std::string nested(int depth, const std::string& text) {
  // The caller must count the elements around the divs as well: inside html and body, a depth of
  // kMaxXmlDepth - 2 puts the innermost div exactly at the limit, and one more goes past it.
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<div>";
  out += text;
  for (int i = 0; i < depth; ++i) out += "</div>";
  return out;
}

// mimetype, a container naming OEBPS/content.opf, that package and the documents.
std::vector<ZipEntry> book(const std::string& opf, std::vector<ZipEntry> docs) {
  // The mimetype entry comes first, as the EPUB container format asks. Because the package lies in
  // OEBPS, an href of "a.xhtml" means the entry "OEBPS/a.xhtml".
  std::vector<ZipEntry> e = {{"mimetype", "application/epub+zip", true},
                             {"META-INF/container.xml", container("OEBPS/content.opf")},
                             {"OEBPS/content.opf", opf}};
  e.insert(e.end(), docs.begin(), docs.end());
  return e;
}

TEST(EpubText, SpineAndDocuments) {
  // The spine names b before a, the reverse of the manifest, so b's text leads in the expected
  // strings. Where a is the faulty document, the sound b before it shows that the book itself was
  // read.
  const auto two = package({{"a", "a.xhtml"}, {"b", "b.xhtml"}}, {"b", "a"});
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string want;
  } cases[] = {
      {"spine order, not manifest order",
       book(two, {{"OEBPS/a.xhtml", xhtml("<p>Second</p>")}, {"OEBPS/b.xhtml", xhtml("<p>First</p>")}}),
       "First | Second"},
      {"head, script and style left out; elements part words",
       book(package({{"a", "a.xhtml"}}, {"a"}),
            {{"OEBPS/a.xhtml",
              xhtml("<style>p{}</style><p>One<br/>two</p><script>var x;</script><div><p>th<em>ree</em></p>"
                    "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:style>s</svg:style></svg:svg>four</div>",
                    "<title>No</title><style>body{}</style>")}}),
       "One two th ree four"},
      {"hrefs resolved against the package's folder",
       book(package({{"a", "Text/ch%201.xhtml#start"}, {"b", "../top.xhtml"}, {"c", "./Text/../c.xhtml?x=1"}},
                    {"a", "b", "c"}),
            {{"OEBPS/Text/ch 1.xhtml", xhtml("<p>Spaced</p>")},
             {"top.xhtml", xhtml("<p>Top</p>")},
             {"OEBPS/c.xhtml", xhtml("<p>Cleaned</p>")}}),
       "Spaced | Top | Cleaned"},
      {"missing, outside and unknown entries skipped",
       book(package({{"a", "gone.xhtml"}, {"b", "../../etc/passwd"}, {"c", "/OEBPS/c.xhtml"}, {"d", "d.xhtml"}},
                    {"a", "b", "c", "nothing", "d"}),
            {{"OEBPS/d.xhtml", xhtml("<p>Kept</p>")}, {"OEBPS/c.xhtml", xhtml("<p>Rooted</p>")}}),
       "Kept"},
      {"an empty spine gives no document",
       book(package({{"a", "a.xhtml"}}, {}), {{"OEBPS/a.xhtml", xhtml("<p>A</p>")}}), ""},
      {"a document read twice counts twice",
       book(package({{"a", "a.xhtml"}}, {"a", "a"}), {{"OEBPS/a.xhtml", xhtml("<p>A</p>")}}), "A | A"},
      {"declared entities are skipped, never expanded",
       book(two, {{"OEBPS/a.xhtml",
                   "<!DOCTYPE html [<!ENTITY e \"boom\">]><html><body><p>Before &e; after</p></body></html>"},
                  {"OEBPS/b.xhtml", xhtml("<p>Clean</p>")}}),
       "Clean | Before \u2060 after"},
      {"XHTML's entities under its DTD, which is never fetched; other names read as nothing",
       book(two, {{"OEBPS/a.xhtml", "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                                    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html><body>"
                                    "<p title=\"&eacute;\">Caf&eacute;&nbsp;au&hellip; &unknown;lait &amp; &#233;</p>"
                                    "<p>AT&amp;T &AElig;&zwnj;</p></body></html>"},
                  {"OEBPS/b.xhtml", xhtml("<p>A&mdash;B, no DOCTYPE</p>")}}),
       "A\u2014B, no DOCTYPE | Caf\u00E9\u00A0au\u2026 \u2060lait & \u00E9 AT&T \u00C6\u200C"},
      {"an entity in the manifest keeps the spine",
       book(
           "<?xml version=\"1.0\"?><package><manifest><item id=\"a\" href=\"a.xhtml\" title=\"x&nbsp;y\"/>"
           "<item id=\"b\" href=\"b.xhtml\"/></manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>",
           {{"OEBPS/a.xhtml", xhtml("<p>One</p>")}, {"OEBPS/b.xhtml", xhtml("<p>Two</p>")}}),
       "One | Two"},
      {"a document in another encoding gives nothing",
       book(two, {{"OEBPS/a.xhtml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><body><p>Caf\xE9</p></body></html>"},
                  {"OEBPS/b.xhtml", xhtml("<p>Clean</p>")}}),
       "Clean | "},
      {"bytes that are not UTF-8 end the text there",
       book(two, {{"OEBPS/a.xhtml", xhtml("<p>Good</p><p>Caf\xE9 bad</p>")}, {"OEBPS/b.xhtml", xhtml("<p>Clean</p>")}}),
       "Clean | Good Caf"},
      {"nesting up to the depth limit is read, deeper ends the text",
       book(two, {{"OEBPS/a.xhtml", "<html><body>" + nested(kMaxXmlDepth - 2, "Deepest") + "</body></html>"},
                  {"OEBPS/b.xhtml",
                   "<html><body><p>Shallow</p>" + nested(kMaxXmlDepth - 1, "Too deep") + "</body></html>"}}),
       "Shallow | Deepest"},
      {"not XML at all", book(two, {{"OEBPS/a.xhtml", "just text"}, {"OEBPS/b.xhtml", "<p>x"}}), "x | "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "book.epub";
    writeZip(file, c.entries);
    EXPECT_EQ(textOf(file), c.want) << c.name;
  }
}

// The four names fail one step later each, apart from the last: no zip at all, a zip without a
// container, a container that names an absent package, and a path with no file.
TEST(EpubText, NotAnEpubGivesNoDocument) {
  TempDir dir;
  writeFile(dir / "plain.epub", "just text");
  writeZip(dir / "no-container.epub", {{"OEBPS/a.xhtml", xhtml("<p>A</p>")}});
  writeZip(dir / "no-package.epub", {{"META-INF/container.xml", container("gone.opf")}});
  for (const char* name : {"plain.epub", "no-container.epub", "no-package.epub", "missing.epub"}) {
    int calls = 0;
    // The callback asks to go on, so the count would show even a single call with empty text,
    // which textOf would hide.
    epubText(dir / name, [&](std::string_view) { return ++calls > 0; });
    EXPECT_EQ(calls, 0) << name;
  }
}

TEST(EpubText, PandocBook) {
  TempDir dir;
  writeFile(dir / "text.md", "# Chapter One\n\nCall me *Ishmael*. Some years ago, never mind how long precisely.\n\n"
                             "# Chapter Two\n\nThere now is your insular city of the Manhattoes.\n");
  // The paths stand in single quotes so that blanks in them survive the shell; they must not hold
  // a single quote themselves.
  const std::string command = "pandoc '" + (dir / "text.md").string() + "' --to epub3 -o '" +
                              (dir / "b.epub").string() +
                              "' --metadata title='Moby-Dick' --metadata author='Herman Melville'";
  // This needs pandoc on the PATH. Without it the test fails here and doesn't go on to read a book
  // that was never made.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = textOf(dir / "b.epub");
  // The blank before the full stop is expected: pandoc turns *Ishmael* into an em element, and an
  // element's edge parts words even inside a sentence. The search is for a piece of the text
  // because pandoc adds pages of its own.
  EXPECT_NE(text.find("Chapter One Call me Ishmael . Some years ago, never mind how long precisely."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Chapter Two There now is your insular city of the Manhattoes."), std::string::npos) << text;
  EXPECT_LT(text.find("Chapter One"), text.find("Chapter Two")) << text;
}

// This is the highest resident size the process has ever had, so it never falls. On Linux
// ru_maxrss is in KiB; other platforms may use another unit.
long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Hostile archives cost bounded memory and time: a document that inflates to gigabytes is cut
// at the document limit, a spine that names one large document thousands of times stops at
// the limit in all, and a document of a million start tags ends at the depth limit.
TEST(EpubText, HostileArchivesStayBounded) {
  TempDir dir;
  ZipEntry bomb{"OEBPS/a.xhtml", "<html><body><p>Start of the bomb"};
  // The ull suffix matters: 3 << 30 is 3,221,225,472, more than a 32-bit int can hold.
  bomb.size = 3ull << 30;
  bomb.fill = 'x';
  writeZip(dir / "bomb.epub", book(package({{"a", "a.xhtml"}}, {"a"}), {bomb}));

  ZipEntry big{"OEBPS/a.xhtml", "<html><body><p>"};
  big.size = 8ull << 20;
  big.fill = 'y';
  // Read in full, 20,000 passes over 8 MiB would come to about 156 GiB.
  writeZip(dir / "endless.epub", book(package({{"a", "a.xhtml"}}, std::vector<std::string>(20000, "a")), {big}));

  // Nothing but start tags, 4 MiB of them.
  std::string deep = "<html><body><p>Before</p>";
  while (deep.size() < kEpubDocumentLimit - 8) deep += "<a>";
  // The loop adds three bytes at a time and stops at least six bytes short of the document limit.
  // The file is therefore never cut for its size, and the depth limit alone has to end it.
  writeZip(dir / "deep.epub", book(package({{"a", "a.xhtml"}}, {"a"}), {{"OEBPS/a.xhtml", deep}}));

  // Taken after the archives are built, so that the memory spent on making them, such as the
  // string of start tags, isn't counted as growth from reading.
  [[maybe_unused]] const long before = peakRssKiB();
  std::size_t bombText = 0;
  epubText(dir / "bomb.epub", [&](std::string_view t) {
    bombText += t.size();
    EXPECT_EQ(t.substr(0, 17), "Start of the bomb");
    return true;
  });
  // The 15 bytes are the markup before the text: "<html>" and "<body>" take 6 each and "<p>" takes
  // 3. The exact sum also shows that the document was handed over once.
  EXPECT_EQ(bombText, kEpubDocumentLimit - 15) << "everything read before the cut counts";

  std::size_t documents = 0, endlessText = 0;
  epubText(dir / "endless.epub", [&](std::string_view t) {
    ++documents;
    endlessText += t.size();
    return true;
  });
  EXPECT_EQ(documents, kEpubTextLimit / kEpubDocumentLimit);
  // The sum stays below the limit because the markup read from each pass never reaches the text.
  EXPECT_LE(endlessText, kEpubTextLimit);
  documents = 0;
  // The callback returns true, true, then false, so a count of exactly 3 proves that no call
  // follows the refusal.
  epubText(dir / "endless.epub", [&](std::string_view) { return ++documents < 3; });
  EXPECT_EQ(documents, 3u) << "the caller stops the reading";

  // The paragraph was closed before the tags began to pile up, so reaching the depth limit must
  // not lose its text.
  EXPECT_EQ(textOf(dir / "deep.epub"), "Before");
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine keeps freed memory resident
  // The peak covers all four readings since the first sample, so one of them holding far more than
  // 64 MiB would show here even if it freed the memory again.
  EXPECT_LT(peakRssKiB() - before, 64 * 1024) << "KiB of memory grown while reading";
#endif
}

}  // namespace
}  // namespace tv
