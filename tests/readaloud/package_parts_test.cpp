// The pieces of the read-aloud package that a validator would not single out: hrefs between
// entries, clock values, the SMIL's guarantees on the clips it is given, and the edits to the
// package and content documents.
#include <gtest/gtest.h>

#include <regex>

#include "readaloud/archive_paths.h"
#include "readaloud/content_document.h"
#include "readaloud/package_document.h"
#include "readaloud/smil_document.h"
#include "readaloud/xml_tags.h"

namespace tv {
namespace {

// Each case is checked both ways: the href made from a folder to an entry, and the entry found
// again from that folder and href. A folder ends in a slash, or is empty for the archive's root.
TEST(ArchivePaths, HrefsBetweenEntries) {
  struct Case {
    const char* folder;
    const char* entry;
    const char* href;
  } cases[] = {
      {"EPUB/readaloud/", "EPUB/text/ch001.xhtml", "../text/ch001.xhtml"},
      {"EPUB/", "EPUB/readaloud/audio.mp3", "readaloud/audio.mp3"},
      {"", "OEBPS/a b.xhtml", "OEBPS/a%20b.xhtml"},
      {"OEBPS/", "OEBPS/100%#?.xhtml", "100%25%23%3F.xhtml"},
      {"a/b/", "c.xhtml", "../../c.xhtml"},
      {"EPUB/text/", "EPUB/text/ch.xhtml", "ch.xhtml"},
  };
  for (const Case& c : cases) {
    // Characters with a meaning in a URL must be escaped: left as it is, the # in "100%#?.xhtml"
    // would begin a fragment and the ? a query. From "a/b/" to the root takes one "../" for each
    // of the two folders.
    EXPECT_EQ(relativeHref(c.folder, c.entry), c.href) << c.folder << " -> " << c.entry;
    // Escapes are undone on the way back, so "a%20b" finds the entry named with a space.
    EXPECT_EQ(resolveHref(c.folder, c.href), c.entry) << "back from " << c.href;
  }
  // The fragment is dropped, since it names a place inside the entry and is no part of the entry's
  // name.
  EXPECT_EQ(resolveHref("EPUB/", "text/ch.xhtml#p1"), "EPUB/text/ch.xhtml");
  // An absolute URL names no entry in the archive, and the empty string says so.
  EXPECT_EQ(resolveHref("EPUB/", "http://example.com/x"), "");
}

TEST(SmilDocument, ClockValuesAndClipsInOrderWithinTheAudio) {
  EXPECT_EQ(clockValue(0), "0:00:00.000");
  EXPECT_EQ(clockValue(62500), "0:01:02.500");
  // 10 h is 36000000 ms, and the 7 left over are padded to three digits. Hours take as many digits
  // as they need.
  EXPECT_EQ(clockValue(36000007), "10:00:00.007");
  EXPECT_EQ(toMillis(1.0004), 1000);
  // A negative time becomes the start of the audio.
  EXPECT_EQ(toMillis(-3), 0);

  // Clips as a text side with a bad guess might give them: one going back, one past the end,
  // one ending before it begins, one of no length.
  const std::vector<SpanClip> clips = {{"s1", 1.0, 2.0}, {"s2", 0.5, 2.5},  {"s3", 3.0, 2.0},
                                       {"s4", 4.0, 4.0}, {"s5", 9.0, 12.0}, {"s6", 11, 13}};
  // The audio is 10 s long. s2 would begin at 0.5, before s1, so its begin is raised to 1.0, the
  // begin of s1 and not its end: clips may overlap but not go back. s3 and s4 have no length left
  // and are dropped, s5 is cut from 12 to 10, and s6 begins past the end and is dropped too.
  const SmilDocument smil = smilDocument(clips, "../text/c.xhtml", "audio.mp3", 10000);
  // Captures the span's id, begin and end. A clip written in another shape would not match, and
  // would then be missing from the list compared below.
  std::regex par(
      R"re(<text src="\.\./text/c\.xhtml#(s\d)"/><audio src="audio\.mp3" clipBegin="0:00:(\d\d\.\d{3})" clipEnd="0:00:(\d\d\.\d{3})"/>)re");
  std::vector<std::string> got;
  double last = 0;
  for (std::sregex_iterator it(smil.xml.begin(), smil.xml.end(), par), end; it != end; ++it) {
    const double begin = std::stod((*it)[2]), stop = std::stod((*it)[3]);
    EXPECT_GE(begin, last) << (*it)[1];
    EXPECT_GT(stop, begin) << (*it)[1];
    EXPECT_LE(stop, 10.0) << (*it)[1];
    last = begin;
    got.push_back((*it)[1].str() + " " + (*it)[2].str() + "-" + (*it)[3].str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"s1 01.000-02.000", "s2 01.000-02.500", "s5 09.000-10.000"}));
  EXPECT_EQ(smil.pars, 3u);
  // The sum of the kept clips' lengths, in milliseconds: 1.0-2.0, 1.0-2.5 and 9.0-10.0. The second
  // that s1 and s2 share counts twice.
  EXPECT_EQ(smil.durationMs, 1000 + 1500 + 1000);
}

// Holds what the upgrade has to deal with: opf: attributes that EPUB 3 doesn't allow, an escaped
// character in the title, an escaped space in an href, and neither a navigation document nor a
// modification date.
constexpr std::string_view kEpub2Package = R"(<?xml version="1.0" encoding="UTF-8"?>
<package version="2.0" xmlns="http://www.idpf.org/2007/opf" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="id" opf:scheme="UUID">urn:uuid:1</dc:identifier>
    <dc:title>T &amp; U</dc:title>
    <dc:creator opf:file-as="Author, Ann" opf:role="aut" xml:lang="en">Ann Author</dc:creator>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml" />
    <item id="ch1" href="text/ch%201.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="ch1"/></spine>
</package>
)";

TEST(PackageDocument, AnEpub2PackageBecomesEpub3AndKeepsTheRest) {
  auto info = readPackage(kEpub2Package, "OEBPS/content.opf");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->epub3());
  // Items are looked up by entry name, which is the href unescaped and put after the package's own
  // folder.
  ASSERT_NE(info->itemByEntry("OEBPS/text/ch 1.xhtml"), nullptr);
  EXPECT_EQ(info->ncxItem()->entry, "OEBPS/toc.ncx");
  // "ch1" is taken in the manifest, so a number is added to it.
  EXPECT_EQ(info->freshId("ch1"), "ch1-2");

  PackageChanges changes;
  changes.overlays = {{"ch1", "mo-ch1", 61500}};
  // New items are given by entry name, and the package works out their hrefs: "OEBPS/readaloud/ch
  // 1.smil" is written as "readaloud/ch%201.smil". The last field holds the item's properties, and
  // when it is empty no such attribute is written.
  changes.newItems = {{"mo-ch1", "OEBPS/readaloud/ch 1.smil", "application/smil+xml", ""},
                      {"nav", "OEBPS/readaloud/nav.xhtml", "application/xhtml+xml", "nav"}};
  changes.properties = {{"ch1", "svg"}};
  changes.activeClass = "-epub-media-overlay-active";
  changes.modified = "2026-12-31T20:00:00Z";
  auto out = upgradePackage(kEpub2Package, *info, changes);
  ASSERT_TRUE(out);
  const std::string& opf = *out;
  // Only the version changes; the other attributes keep their order and spelling.
  EXPECT_NE(opf.find(R"(<package version="3.0" xmlns="http://www.idpf.org/2007/opf" unique-identifier="id">)"),
            std::string::npos)
      << opf;
  EXPECT_NE(opf.find(R"(<dc:identifier id="id">urn:uuid:1</dc:identifier>)"), std::string::npos) << opf;
  // The opf: attributes go, while xml:lang, which EPUB 3 still allows, stays.
  EXPECT_NE(opf.find(R"(<dc:creator xml:lang="en">Ann Author</dc:creator>)"), std::string::npos) << opf;
  // The escape must survive as it was written, since a bare & would break the XML.
  EXPECT_NE(opf.find(R"(<dc:title>T &amp; U</dc:title>)"), std::string::npos) << opf;
  EXPECT_NE(
      opf.find(
          R"(<item id="ch1" href="text/ch%201.xhtml" media-type="application/xhtml+xml" media-overlay="mo-ch1" properties="svg"/>)"),
      std::string::npos)
      << opf;
  EXPECT_NE(opf.find(R"(<item id="mo-ch1" href="readaloud/ch%201.smil" media-type="application/smil+xml"/>)"),
            std::string::npos)
      << opf;
  EXPECT_NE(opf.find(R"(properties="nav"/>)"), std::string::npos) << opf;
  // 61500 ms is 1 min 1.5 s. EPUB 3 wants a duration for each overlay, tied to its manifest item
  // by refines, and one for the whole book.
  EXPECT_NE(opf.find(R"(<meta property="media:duration" refines="#mo-ch1">0:01:01.500</meta>)"), std::string::npos)
      << opf;
  // The book's total, equal to the chapter's here because there is just one overlay.
  EXPECT_NE(opf.find(R"(<meta property="media:duration">0:01:01.500</meta>)"), std::string::npos) << opf;
  EXPECT_NE(opf.find(R"(<meta property="dcterms:modified">2026-12-31T20:00:00Z</meta>)"), std::string::npos) << opf;
  // The toc attribute stays, so reading systems that know only the NCX still find it.
  EXPECT_NE(opf.find(R"(<spine toc="ncx"><itemref idref="ch1"/></spine>)"), std::string::npos) << opf;
  EXPECT_TRUE(xmlTags(opf)) << "still well-formed";
}

TEST(ContentDocument, Xhtml11BecomesHtmlAndTheStyleIsLinked) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
      "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
      "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />\n<title>x</title></head><body><p>a</p></body></html>";
  // htmlDocument runs first and linkStyle works on its result. The doctype is shortened and the
  // Content-Style-Type meta goes along with the line break after it, while Content-Type, which
  // HTML still knows, stays. The link is put right before </head>, so it comes after the styles
  // the book already has.
  EXPECT_EQ(linkStyle(htmlDocument(doc), "../readaloud/readaloud.css"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
            "<title>x</title><link rel=\"stylesheet\" type=\"text/css\" href=\"../readaloud/readaloud.css\"/>\n"
            "</head><body><p>a</p></body></html>");
  // Elements count with or without a namespace prefix, and <math> is reported under the manifest's
  // word for it, "mathml". The word "svg" in running text, as in the next check, doesn't count.
  EXPECT_EQ(contentProperties("<body><svg:svg/><math/></body>"), "svg mathml");
  EXPECT_EQ(contentProperties("<body><p>svg</p></body>"), "");
}

// The head is read as markup: "</head>" and <meta> count only as tags, and no attribute is too
// long to read (a recursive matcher ran out of stack on one).
TEST(ContentDocument, TheHeadIsReadAsMarkup) {
  const std::string link = "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/>\n";
  // 4 MiB in a single attribute value.
  const std::string huge(4 << 20, 'x');
  struct Case {
    const char* what;
    std::string head, expected;  // inside <head>...</head>
  };
  // Where a meta is removed, the white space after it goes as well, which is why the third case
  // expects nothing before <title/>. The fifth mixes upper case with an unquoted value, and both
  // metas must be left as they are.
  const std::vector<Case> cases = {
      {"an end tag in a comment", "<!-- document.write('</head>') --><title>x</title>",
       "<!-- document.write('</head>') --><title>x</title>" + link},
      {"an end tag in CDATA", "<script><![CDATA[ w('</head>') ]]></script>",
       "<script><![CDATA[ w('</head>') ]]></script>" + link},
      {"a > in a quoted value", "<meta name=\"a>b\" http-equiv='Content-Style-Type' content=\"text/css\"/> <title/>",
       "<title/>" + link},
      {"a huge attribute", "<meta http-equiv=\"Content-Script-Type\" content=\"" + huge + "\"/><title/>",
       "<title/>" + link},
      {"known equivs stay, in any case",
       "<META HTTP-EQUIV=\"Refresh\" content=\"5\"/><meta http-equiv=default-style content=\"a\"/>",
       "<META HTTP-EQUIV=\"Refresh\" content=\"5\"/><meta http-equiv=default-style content=\"a\"/>" + link},
      {"a meta in a comment stays", "<!-- <meta http-equiv=\"imagetoolbar\" content=\"no\"/> -->",
       "<!-- <meta http-equiv=\"imagetoolbar\" content=\"no\"/> -->" + link},
  };
  const std::string start = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>";
  const std::string end = "</head><body><p>a</p></body></html>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the whole document also shows that nothing outside the head was touched.
    EXPECT_EQ(linkStyle(htmlDocument(start + c.head + end), "s.css"), start + c.expected + end);
  }
}

}  // namespace
}  // namespace tv
