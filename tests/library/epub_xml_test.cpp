// The strict XML reading of the container and the package document, case by case: which
// elements count, and where a fault (an entity, an encoding, a bad byte) ends the reading.
#include "library/epub_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

// An XML declaration counts only at the very start of a document, so this must come before
// everything but a byte order mark. Cases without it rely on UTF-8 being the default.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Titles and creators pasted here sit at the third level, under the root and metadata, which is
// where they count. Both arguments go in raw, so a case can place its fault inside the metadata
// or, through the second one, behind it.
std::string pkg(const std::string& metadata, const std::string& after = "<manifest/>") {
  return "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
         metadata + "</metadata>" + after + "</package>";
}

// Entity a is 10 characters and each later one repeats the one before it ten times, so b is 100
// and i, the ninth, would be 10^9 characters. The string goes between any declaration and the root
// element, the only place a DOCTYPE may stand.
const std::string kLaughs =
    "<!DOCTYPE package [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
    "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
    "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
    "<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>";

struct PackageCase {
  const char* name;
  // The document is a std::string because it may hold zero bytes: the UTF-16 case passes its
  // length of 10, since a plain literal would end at the first zero.
  std::string doc;
  // A title is expected only if its end tag was reached before any fault. Titles finished earlier
  // stay, and those after the fault are lost even when they are well formed.
  Texts titles;
  Texts creators;
};

// Many faulty cases put a sound creator before the bad title. Getting "C" back shows that the
// reading reached the fault and stopped there, and that the document wasn't refused as a whole.
// Where the encoding is refused, both lists stay empty, although the text is plain ASCII.
TEST(PackageMetadata, MatchingAndStrictness) {
  // Only local names matter: the x prefix is bound to the made-up namespace "u" and its creator
  // still counts. An &nbsp; ends the reading here, whereas the running text of a document reads it
  // as a no-break space. In the character reference case the expected literal is split before "A",
  // because a hex escape would otherwise swallow that letter as another digit.
  const std::vector<PackageCase> cases = {
      {"dc prefix", kDecl + pkg("<dc:title>T</dc:title><dc:creator>C</dc:creator>"), {"T"}, {"C"}},
      {"no prefix, any prefix", pkg("<title>T</title><x:creator xmlns:x=\"u\">C</x:creator>"), {"T"}, {"C"}},
      {"all in document order, untrimmed",
       pkg("<dc:title> A\n</dc:title><dc:title>B</dc:title><dc:creator>C1</dc:creator><dc:creator>C2</dc:creator>"),
       {" A\n", "B"},
       {"C1", "C2"}},
      {"only direct text", pkg("<dc:title>A<i>B</i>C</dc:title>"), {"AC"}, {}},
      {"CDATA, predefined entities, character references",
       pkg("<dc:title><![CDATA[x<y]]> &amp;&lt;&gt;&quot;&apos; &#233;&#x41;</dc:title>"),
       {"x<y &<>\"' \xC3\xA9"
        "A"},
       {}},
      {"wrong depths do not count",
       "<package><title>no</title><metadata><x><title>no</title></x></metadata>"
       "<other><title>no</title></other></package>",
       {},
       {}},
      {"any root name, every metadata",
       "<book><metadata><title>1</title></metadata><metadata><title>2</title></metadata></book>",
       {"1", "2"},
       {}},
      {"fault after metadata keeps it",
       pkg("<dc:title>T</dc:title><dc:creator>C</dc:creator>", "<manifest>&nbsp;</manifest>"),
       {"T"},
       {"C"}},
      {"fault inside an element drops it", pkg("<dc:creator>C</dc:creator><dc:title>T&nbsp;</dc:title>"), {}, {"C"}},
      {"unfinished element at the end", "<package><metadata><dc:creator>C</dc:creator><dc:title>T", {}, {"C"}},
      {"junk after the root", pkg("<dc:title>T</dc:title>") + "<junk>", {"T"}, {}},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + kDecl + pkg("<dc:title>T</dc:title>"), {"T"}, {}},
      {"utf-8 in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + pkg("<dc:title>T</dc:title>"), {"T"}, {}},
      {"declared Latin-1 is not read",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + pkg("<dc:title>T</dc:title>"),
       {},
       {}},
      {"declared UTF-16 is not read",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + pkg("<dc:title>T</dc:title>"),
       {},
       {}},
      {"declared US-ASCII is not read",
       "<?xml version='1.0' encoding='US-ASCII'?>" + pkg("<dc:title>T</dc:title>"),
       {},
       {}},
      {"real UTF-16 is not read", std::string("\xFF\xFE<\0p\0/\0>\0", 10), {}, {}},
      {"Latin-1 byte in the text", pkg("<dc:creator>C</dc:creator><dc:title>Caf\xE9</dc:title>"), {}, {"C"}},
      {"overlong UTF-8", pkg("<dc:creator>C</dc:creator><dc:title>\xC0\xAF</dc:title>"), {}, {"C"}},
      {"UTF-16 surrogate in UTF-8", pkg("<dc:creator>C</dc:creator><dc:title>\xED\xA0\x80</dc:title>"), {}, {"C"}},
      {"declared but unused entity is harmless",
       "<!DOCTYPE package [<!ENTITY x \"y\">]>" + pkg("<dc:title>T</dc:title>"),
       {"T"},
       {}},
      {"declared entity in content",
       "<!DOCTYPE package [<!ENTITY x \"Evil\">]>" + pkg("<dc:creator>C</dc:creator><dc:title>&x;</dc:title>"),
       {},
       {"C"}},
      {"declared entity in an attribute",
       "<!DOCTYPE package [<!ENTITY x \"Evil\">]>" +
           pkg("<dc:creator>C</dc:creator><dc:title id=\"&x;\">T</dc:title><dc:title>U</dc:title>"),
       {},
       {"C"}},
      {"declared entity in an empty element's attribute",
       "<!DOCTYPE package [<!ENTITY x \"Evil\">]>" + pkg("<dc:creator>C</dc:creator><dc:title id=\"&x;\"/>"),
       {},
       {"C"}},
      {"predefined entity in an attribute", pkg("<dc:title id=\"a&amp;b&#38;\">T</dc:title>"), {"T"}, {}},
      {"external entity is never fetched",
       "<!DOCTYPE package [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" +
           pkg("<dc:creator>C</dc:creator><dc:title>&x;</dc:title>"),
       {},
       {"C"}},
      {"undeclared entity with an external DTD",
       "<!DOCTYPE package SYSTEM \"package.dtd\">" + pkg("<dc:creator>C</dc:creator><dc:title>a&nbsp;b</dc:title>"),
       {},
       {"C"}},
      {"billion laughs in content", kLaughs + pkg("<dc:creator>C</dc:creator><dc:title>&i;</dc:title>"), {}, {"C"}},
      {"billion laughs in an attribute",
       kLaughs + pkg("<dc:creator>C</dc:creator><dc:title id=\"&i;\">T</dc:title>"),
       {},
       {"C"}},
      {"empty document", "", {}, {}},
  };
  for (const auto& c : cases) {
    // No failure is reported apart from the lists: a faulty document gives whatever was complete
    // by then, possibly nothing.
    const PackageMetadata got = packageMetadata(c.doc);
    EXPECT_EQ(got.titles, c.titles) << c.name;
    EXPECT_EQ(got.creators, c.creators) << c.name;
  }
}

// The title is complete before the nesting starts, so it must survive whatever ends the reading
// further in.
TEST(PackageMetadata, DeepNestingEndsWithoutTrouble) {
  std::string doc = "<package><metadata><title>T</title></metadata>";
  // None of the 200,000 elements is closed. A reader that recursed once per level could run out of
  // stack here.
  for (int i = 0; i < 200000; ++i) doc += "<a>";
  EXPECT_EQ(packageMetadata(doc).titles, Texts{"T"});
}

struct ContainerCase {
  const char* name;
  std::string doc;
  // No value means that the container is faulty; an empty list means that it is sound but has no
  // rootfile at the right depth. A rootfile without its path still counts, as an empty string.
  std::optional<Texts> paths;
};

// A container is read all or nothing, unlike the package: "&bad;" after a complete rootfile loses
// the path already found, and so does a root that is never closed. What follows the closed root
// does no harm.
TEST(ContainerRootfiles, MatchingAndFaults) {
  // The leading blank lets this be pasted straight after another attribute. The other cases use no
  // namespace or a made-up one, so a path found there shows that the namespace isn't checked.
  const std::string ns = " xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"";
  // The case with junk after the root needs the s suffix on its literal: without it the string
  // would end at the zero byte and the junk would never reach the reader.
  const std::vector<ContainerCase> cases = {
      {"usual container",
       kDecl + "<container version=\"1.0\"" + ns +
           "><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
           "media-type=\"application/oebps-package+xml\"/></rootfiles></container>",
       Texts{"OEBPS/content.opf"}},
      {"several, in order",
       "<c><rootfiles><rootfile full-path=\"a\"/><rootfile full-path=\"b\"/></rootfiles>"
       "<rootfiles><rootfile full-path=\"c\"/></rootfiles></c>",
       Texts{"a", "b", "c"}},
      {"prefixed names and attribute",
       "<o:container xmlns:o=\"u\"><o:rootfiles><o:rootfile o:full-path=\"x.opf\"/>"
       "</o:rootfiles></o:container>",
       Texts{"x.opf"}},
      {"rootfile without the attribute", "<c><rootfiles><rootfile/></rootfiles></c>", Texts{""}},
      {"wrong depths", "<c><rootfile full-path=\"a\"/><rootfiles><x><rootfile full-path=\"b\"/></x></rootfiles></c>",
       Texts{}},
      {"junk after the root", "<c><rootfiles><rootfile full-path=\"a\"/></rootfiles></c>\0junk<"s, Texts{"a"}},
      {"fault after the rootfiles", "<c><rootfiles><rootfile full-path=\"a\"/></rootfiles>&bad;</c>", std::nullopt},
      {"unclosed root", "<c><rootfiles><rootfile full-path=\"a\"/></rootfiles>", std::nullopt},
      {"declared Latin-1",
       "<?xml version=\"1.0\" encoding=\"latin1\"?><c><rootfiles><rootfile full-path=\"a\"/>"
       "</rootfiles></c>",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the optionals themselves keeps the two empty outcomes apart, since no value is not
    // equal to an empty list.
    EXPECT_EQ(containerRootfiles(c.doc), c.paths) << c.name;
  }
}

}  // namespace
}  // namespace tv
