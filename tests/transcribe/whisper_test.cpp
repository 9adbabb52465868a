/*
 * Feeds parseWhisper transcripts shaped like the speech tool's JSON and checks the words that come
 * back. The segment and transcript helpers build the documents as plain text, and the second
 * argument of parseWhisper is the start, in seconds, that is added to the times. The tests go from
 * times and text clean-up, through markers spread over several segments, to documents whose shape
 * is tolerated or refused. No files or tools are involved, so each case stands on its own.
 */
#include <gtest/gtest.h>

#include "transcribe/whisper.h"

namespace tv {
namespace {

// One segment as the real tool writes it (tab-indented, one member per line).
std::string segment(long from, long to, const std::string& text) {
  // The text is pasted in as it is, so a caller writes JSON escapes itself and can also pass bytes
  // that are not valid UTF-8.
  return "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"00:00:00,000\",\n\t\t\t\t\"to\": "
         "\"00:00:00,000\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " +
         std::to_string(from) + ",\n\t\t\t\t\"to\": " + std::to_string(to) + "\n\t\t\t},\n\t\t\t\"text\": \"" + text +
         "\"\n\t\t}";
}

std::string transcript(const std::vector<std::string>& segments) {
  std::string s = "{\n\t\"systeminfo\": \"AVX = 1\",\n\t\"model\": {\n\t\t\"type\": \"base\"\n\t},\n"
                  "\t\"params\": {\n\t\t\"language\": \"en\"\n\t},\n\t\"transcription\": [\n";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // JSON allows no comma after the last entry; with no segments the loop adds nothing and the
    // list stays empty.
    s += segments[i] + (i + 1 < segments.size() ? ",\n" : "\n");
  }
  return s + "\t]\n}\n";
}

TEST(ParseWhisper, TurnsSegmentsIntoWordsOfTheWholeAudio) {
  // Ten segments give seven words: the two markers and the blank one vanish, while a lone "[" that
  // nothing closes stays a word. The two bytes of one accented letter are split over the last two
  // segments, and each half becomes its own U+FFFD, since segments are not joined before decoding.
  const std::string doc = transcript({
      segment(500, 900, " And"),
      segment(900, 1200, " [BLANK_AUDIO]"),
      segment(1200, 1500, "[Music] "),
      segment(1500, 1600, "   "),
      segment(1600, 1500, " backwards"),
      segment(1700, 1800, " ["),
      segment(1800, 1900, " so,\\t "),
      segment(1900, 2000, " say \\\"hi\\\""),
      segment(2000, 2100, " caf\xc3"),
      segment(2100, 2200, "\xa9 "),
  });
  // Offsets are milliseconds and the start is seconds: 500 becomes 2400 + 0.5 = 2400.5. The
  // segment from 1600 to 1500 ends before it starts, so its end is raised to its start, 2401.6.
  auto words = parseWhisper(doc, 2400);
  ASSERT_TRUE(words) << words.error().text();
  const std::vector<TimedWord> want = {
      {"And", 2400.5, 2400.9},      {"backwards", 2401.6, 2401.6}, {"[", 2401.7, 2401.8},      {"so,", 2401.8, 2401.9},
      {"say \"hi\"", 2401.9, 2402}, {"caf\uFFFD", 2402, 2402.1},   {"\uFFFD", 2402.1, 2402.2},
  };
  // Stops the test on a wrong count, as the loop below indexes both lists.
  ASSERT_EQ(words->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*words)[i].text, want[i].text) << i;
    EXPECT_DOUBLE_EQ((*words)[i].start, want[i].start) << i;
    EXPECT_DOUBLE_EQ((*words)[i].end, want[i].end) << i;
  }
}

// With one word per segment the tool splits a marker at its blanks and glues punctuation on:
// the marker goes whole, the words around it stay.
TEST(ParseWhisper, DropsNonSpeechMarkersWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  };
  // A bracket opens a marker only at the start of a word, so "a[1]" stays. An opening whose close
  // is missing, or comes as late as the ninth segment here, is kept as ordinary words. A close of
  // the other kind does not end a marker: "(upbeat" runs past "music]" to "x)", and all three go.
  const Case cases[] = {
      {"split bracket", {" And", " [MUSIC", " PLAYING]", " so"}, {"And", "so"}},
      {"split parenthesis", {" (upbeat", " music)", " Once"}, {"Once"}},
      {"parenthesis alone", {" (laughs)", " yes"}, {"yes"}},
      {"punctuation glued on", {" [BLANK_AUDIO],,", " [Music].", " end"}, {"end"}},
      {"split with punctuation", {" [soft", " music]."}, {}},
      {"opening without a close", {" [", " so,", " on"}, {"[", "so,", "on"}},
      {"close too far away",
       {" (a", " b", " c", " d", " e", " f", " g", " h", " i)"},
       {"(a", "b", "c", "d", "e", "f", "g", "h", "i)"}},
      {"close of the other kind", {" (upbeat", " music]", " x)"}, {}},
      {"bracket inside a word", {" a[1]", " b"}, {"a[1]", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      // Segments follow one another without gaps, 100 ms each: the third runs from 200 to 300.
      segments.push_back(segment(static_cast<long>(i) * 100, static_cast<long>(i) * 100 + 100, c.texts[i]));
    }
    auto words = parseWhisper(transcript(segments), 0);
    ASSERT_TRUE(words) << c.name;
    std::vector<std::string> got;
    for (const TimedWord& w : *words) got.push_back(w.text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ParseWhisper, ReadsOnlyTranscriptsOfTheExpectedShape) {
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
    std::size_t words;
  };
  // Missing or null members count as empty, and a segment without offsets still gives its word. A
  // member of the wrong type refuses the whole document, as does a fractional offset. The
  // truncated case is cut inside its only segment, so the JSON never closes.
  const Case cases[] = {
      {"no segments", transcript({}), true, 0},
      {"only markers", transcript({segment(0, 30000, " [BLANK_AUDIO]")}), true, 0},
      {"no transcription member", R"({"model":{}})", true, 0},
      {"null document", "null", true, 0},
      {"null transcription", R"({"transcription":null})", true, 0},
      {"keys regardless of case", R"({"Transcription":[{"OFFSETS":{"From":1},"Text":"a"}]})", true, 1},
      {"missing offsets", R"({"transcription":[{"text":"a"}]})", true, 1},
      {"from as 1.5", R"({"transcription":[{"offsets":{"from":1.5,"to":2},"text":"a"}]})", false, 0},
      {"to as text", R"({"transcription":[{"offsets":{"from":1,"to":"2"},"text":"a"}]})", false, 0},
      {"text as number", R"({"transcription":[{"text":5}]})", false, 0},
      {"transcription as object", R"({"transcription":{"text":"a"}})", false, 0},
      {"entry as text", R"({"transcription":["a"]})", false, 0},
      {"document as list", "[1,2]", false, 0},
      {"truncated", transcript({segment(0, 10, " a")}).substr(0, 200), false, 0},
      {"not json", "whisper_init: failed", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    auto got = parseWhisper(c.doc, 0);
    // The error is read only when there is one, as a result holding words has none.
    ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : got.error().text());
    if (c.ok) {
      EXPECT_EQ(got->size(), c.words) << c.name;
    }
  }
}

}  // namespace
}  // namespace tv
