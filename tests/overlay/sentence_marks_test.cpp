// The sentence marks of content documents: where the spans go (one per piece of a sentence that
// lies inside one element), that they never move a byte of the document or break its markup,
// that their ids collide with none of the document's, and which words each span holds.
#include "overlay/sentence_marks.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library/strict_xml.h"
#include "match/reader_words.h"
#include "overlay/marks.h"

namespace tv {
namespace {

// An error and a refusal both come back as nullopt, but only the error records a test failure
// here, through the outer EXPECT. A caller that needs the document therefore has to assert on the
// result itself.
std::optional<MarkedDocument> mark(std::string_view xhtml) {
  auto marked = markSentences(xhtml);
  EXPECT_TRUE(marked) << marked.error().text();
  return marked ? std::move(*marked) : std::nullopt;
}

// True when the document is well-formed for the strict reader the ebooks are read with.
bool wellFormed(std::string_view xhtml) {
  // The handlers drop everything they are given because only the verdict of run() is wanted: the
  // reader goes through the whole text and says whether it got to the end without a markup error.
  struct Check : StrictXml {
    using StrictXml::StrictXml;
    void onStart(int, std::string_view, const Attrs&) override {}
    void onEnd(int) override {}
    void onText(int, std::string_view) override {}
  };
  return Check(xhtml, XmlEntities::kXhtml).run();
}

// The body text follows its start tag directly and the end tag follows the text, with no blanks
// added, so that expected output can be built by passing the marked body through this same
// function.
std::string page(std::string_view body, std::string_view head = "<title>A page</title>") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>") +
         std::string(head) + "</head>\n<body>" + std::string(body) + "</body></html>\n";
}

// Two sentences share the em element here, and one word is split over two elements, so both kinds
// of break, within a sentence and within a word, show up in the ids and word ranges.
TEST(SentenceMarks, WrapsEachPieceOfASentenceInsideItsElement) {
  const std::string doc = page("<p>He said <em>hello. Then</em> left.</p>\n"
                               "<p>Second <a href=\"#x\">para<b>graph</b>.</a> Two.</p>",
                               "<title>Not. Read.</title><style>p { margin: 0 }</style>");
  const auto marked = mark(doc);
  ASSERT_TRUE(marked);
  // The first piece of sentence N is tvsN and the later ones are tvsN-2, tvsN-3. Blanks between
  // pieces stay outside the spans, and so does the full stop after "graph": it is a piece with no
  // part of a word in it, so it gets no span.
  EXPECT_EQ(
      marked->xhtml,
      page(
          "<p><span id=\"tvs1\">He said</span> <em><span id=\"tvs1-2\">hello.</span> <span id=\"tvs2\">Then</span></em>"
          " <span id=\"tvs2-2\">left.</span></p>\n"
          "<p><span id=\"tvs3\">Second</span> <a href=\"#x\"><span id=\"tvs3-2\">para</span><b><span "
          "id=\"tvs3-3\">graph</span></b>.</a> <span id=\"tvs4\">Two.</span></p>",
          "<title>Not. Read.</title><style>p { margin: 0 }</style>"));
  // "para" and "graph" make one word although a tag stands between them, which gives eight words,
  // numbered 0 to 7, for the ranges below.
  EXPECT_EQ(marked->words,
            (std::vector<std::string>{"he", "said", "hello", "then", "left", "second", "paragraph", "two"}));
  // Words first up to but not including end belong to the span, and chars is the length of its
  // text with blanks and punctuation: "He said" is words 0 and 1, end 2, and 7 characters.
  struct Want {
    std::string id;
    std::size_t first, end, chars;
  };
  // A word belongs to the span it starts in. Word 6, "paragraph", is counted for tvs3-2 ("para"),
  // so tvs3-3 ("graph") has the empty range 7 to 7 but still has 5 characters.
  const std::vector<Want> want = {{"tvs1", 0, 2, 7}, {"tvs1-2", 2, 3, 6}, {"tvs2", 3, 4, 4},   {"tvs2-2", 4, 5, 5},
                                  {"tvs3", 5, 6, 6}, {"tvs3-2", 6, 7, 4}, {"tvs3-3", 7, 7, 5}, {"tvs4", 7, 8, 4}};
  // This has to stop the test on a mismatch, because the loop indexes the marked spans by the size
  // of the wanted list.
  ASSERT_EQ(marked->spans.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(marked->spans[i].id, want[i].id);
    EXPECT_EQ(marked->spans[i].chars, want[i].chars);
    EXPECT_EQ(marked->spans[i].firstWord, want[i].first);
    if (want[i].first != want[i].end) {
      EXPECT_EQ(marked->spans[i].endWord, want[i].end);
    }
    EXPECT_EQ(marked->spans[i].endWord - marked->spans[i].firstWord, want[i].end - want[i].first);
  }
}

// Every byte outside the added tags is the original's, the markup stays well-formed, the spans
// hold no tag and their ids are unique in the document.
TEST(SentenceMarks, MovesNothingElse) {
  struct Case {
    const char* name;
    std::string doc;
  };
  // Many of these make the text read differ in length from the bytes it came from, which is where
  // a misplaced tag would show: XML reads a two-byte line end as one character, and the seven
  // bytes of &#8220; are also one. Others place text that looks like a tag or an id where it could
  // mislead the marks or the check.
  const Case cases[] = {
      {"em and a across sentences",
       page("<p>One <em>two. Three</em> four. <a href=\"x.xhtml\">Five six. Seven</a> eight.</p>")},
      {"entities",
       page("<p>Tom &amp; Jerry&nbsp;ran. &#8220;Stop,&#x201D; he said&hellip; Caf&eacute; &lt;au&gt; lait. "
            "A&mdash;B. &unknown; gone.</p>")},
      {"nested inline elements",
       page("<p><em>One <strong>two. Three <a href=\"#a\">fo<i>ur</i></a></strong> five.</em> Six.</p>"
            "<blockquote><div><p>Deep <span class=\"x\"><span>er. Still</span></span> deeper.</p></div></blockquote>")},
      {"line ends of two bytes", page("<p>One line\r\nand the next.\r\nAnother\r\n one.</p>\r\n<p>\r\n</p>")},
      {"comments and instructions", page("<p>One <!-- not. Read --> two. Three<?pi x?> four.</p>")},
      {"end tags inside comments and instructions",
       page("<p>One <!-- </span> --> two. Three<?pi </span>?> four.</p><p>Five <![CDATA[</span>]]> six.</p>")},
      {"a prefix on every element",
       "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:head><h:title>T</h:title></h:head>"
       "<h:body><h:p>One. <h:em>Two.</h:em> Three.</h:p></h:body></h:html>"},
      {"names with a colon but no prefix",
       "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><h:p>One <:em>two. Three</:em> four<em:>five. "
       "Six</em:>.</h:p></h:body></h:html>"},
      {"ids like the marks' own",
       page("<p id=\"tvs1\">One. <span id=\"tvs2-2\">Two.</span></p><p id=\"tvs1-1\">Three.</p>")},
      {"text that is not read",
       page("<script>var a = 'One. Two.';</script><p>Read. This.</p><style>p{}</style><svg "
            "xmlns=\"http://www.w3.org/2000/svg\"><text>Not. This.</text></svg><math><mi>x</mi></math>",
            "<title>No.</title><script><![CDATA[ if (a < b) x(); ]]></script>")},
      {"a byte order mark and a DOCTYPE",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
       "T</title></head><body><p>One&nbsp;two. Three.</p></body></html>"},
      {"CDATA in the body", page("<p>Before. <![CDATA[Inside. <b>]]> After. End.</p>")},
      {"blocks without blanks",
       page("<h1>Chapter 1</h1><p>It was. So</p><ul><li>one</li><li>two</li></ul><p>a<br/>b</p>")},
      {"astral characters", page("<p>\xF0\x9F\x98\x80 Smile. \xF0\x9F\x98\x80<em>\xF0\x9F\x98\x80 Again.</em></p>")},
      {"empty body", page("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto marked = mark(c.doc);
    ASSERT_TRUE(marked);
    std::set<std::string> ids;
    for (const MarkedSpan& s : marked->spans) ids.insert(s.id);
    // The set drops repeats, so equal sizes mean that no id was given to two spans.
    EXPECT_EQ(ids.size(), marked->spans.size());
    // An id is forbidden only where the document's own text contains it. In the other cases tvs1
    // is free, and the marks may use it.
    for (const auto* id : {"tvs1", "tvs2-2", "tvs1-1"}) {
      if (c.doc.find(id) != std::string::npos) {
        EXPECT_FALSE(ids.contains(id)) << id;
      }
    }
    // Only spans with the marks' ids are taken out. The document's own span with id tvs2-2 is not
    // in the set, so it is copied through and must still be there in the comparison with the
    // original.
    const auto [without, spans] = test::takeSpans(marked->xhtml, ids);
    EXPECT_EQ(without, c.doc);
    EXPECT_TRUE(wellFormed(marked->xhtml));
    ASSERT_EQ(spans.size(), marked->spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // takeSpans lists spans in document order, so matching ids index by index also shows that
      // the marks are reported in that order.
      EXPECT_EQ(spans[i].id, marked->spans[i].id);
      // No tag inside (a comment or an instruction may be).
      EXPECT_EQ(std::regex_replace(spans[i].text, std::regex("<!--.*?-->|<\\?.*?\\?>"), "").find_first_of("<>"),
                std::string::npos)
          << spans[i].text;
      EXPECT_FALSE(spans[i].text.empty());
      // A blank at either edge would mean that the gap between two sentences or pieces had been
      // drawn into a span.
      EXPECT_NE(spans[i].text.front(), ' ');
      EXPECT_NE(spans[i].text.back(), ' ');
    }
  }
}

// Being in the body is not enough to be read: the nav, script and svg text here must give neither
// words nor spans, just like the title in the head.
TEST(SentenceMarks, ReadsOnlyTheBody) {
  const auto marked = mark(
      page("<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">Chapter one</a></li></ol></nav>"
           "<p>Read. This.</p><script>var a = 'One. Two.';</script><svg xmlns=\"http://www.w3.org/2000/svg\"><text>Not "
           "this.</text></svg><p>And <![CDATA[inside]]> this.</p>",
           "<title>No.</title>"));
  ASSERT_TRUE(marked);
  // The words are a list in reading order, repeats included: "this" appears once for each of the
  // two sentences it ends.
  EXPECT_EQ(marked->words, (std::vector<std::string>{"read", "this", "and", "inside", "this"}));
  std::vector<std::string> texts;
  std::set<std::string> ids;
  for (const MarkedSpan& s : marked->spans) ids.insert(s.id);
  // The sentence "And inside this." comes out as two spans, one on each side of the CDATA section,
  // while "inside" is still among the words above.
  for (const auto& s : test::takeSpans(marked->xhtml, ids).second) texts.push_back(s.text);
  // Text of a CDATA section counts, but cannot hold a span.
  EXPECT_EQ(texts, (std::vector<std::string>{"Read.", "This.", "And", "this."}));
}

TEST(SentenceMarks, WordsAreTheReaderWordsOfTheText) {
  // The tags inside "wonder" must not split it, and the numeric reference must read as the
  // apostrophe it stands for. The string literal is broken after \x9F because the "e" that follows
  // would otherwise be taken as another hexadecimal digit.
  const auto marked = mark(page("<p>Don&#8217;t <em>won</em>der: \xEF\xAC\x81ne Stra\xC3\x9F"
                                "e, 3.5 km&hellip;</p>"));
  ASSERT_TRUE(marked);
  // The expected list is computed by readerWords from the plain text, so this checks that both
  // agree, not how a word is spelled. The plain text leaves out the ellipsis, which must therefore
  // add no word.
  EXPECT_EQ(marked->words, readerWords("Don\xE2\x80\x99t wonder: \xEF\xAC\x81ne Stra\xC3\x9F"
                                       "e, 3.5 km"));
}

TEST(SentenceMarks, RefusesDocumentsThatAreNotWellFormed) {
  // The cut at 60 bytes ends inside the xmlns value of the html start tag. In the last two
  // documents, dropping &bogus; would leave a complete instruction and a complete comment end, and
  // the document would wrongly pass.
  for (const std::string& doc : {std::string("<html><body><p>One. Two.</body></html>"),
                                 page("<p>One.</p>").substr(0, 60), std::string("not xml at all. None."),
                                 // Unknown references never make the markup they stand in.
                                 page("<p>One <&bogus;?pi x?> two.</p>"), page("<p>One <!-- c -&bogus;-> two.</p>")}) {
    // markSentences is called directly because mark() would hide the difference tested here: a
    // malformed document is a successful call with an empty result, not an error.
    const auto marked = markSentences(doc);
    ASSERT_TRUE(marked) << marked.error().text();
    EXPECT_FALSE(*marked) << doc;
  }
}

}  // namespace
}  // namespace tv
