// When each marked span of the book is read: the book's words timed from the transcript's, then
// each span's clip from its words.
//
// A book word is timed when the alignment of match/alignment ties a heard word to it; of the
// aligned pairs only a longest chain that rises on both sides is kept, so that a stretch found
// out of place in the book (a chapter heard twice, a transcript of another book) cannot pull a
// clip backwards. A span's clip runs from its first timed word's start to its last timed word's
// end, cut at the audio's end; when words before its first timed one were missed, it begins
// where the last timed word before the span ended (at most kLongestPause earlier), since they
// were said in between. Clip begins never decrease: a span whose first timed word starts
// no later than the clip ahead of it (a transcript whose times go back), or at the audio's end or
// past it, counts as untimed.
//
// Spans without a timed word: a run of them between two timed spans is given the time between
// them (the end of the one before to the begin of the one after), shared by their length in
// characters, when that time fits the text read aloud: no faster than kFastestRate characters a
// second (quicker, and the narrator did not read it: a table, a footnote, a page skipped) and no
// slower than kSlowestRate with a pause of kLongestPause on top (longer, and the audio holds
// something else there: music, an introduction, a chapter the ebook lacks). Such runs, and those
// before the first or after the last timed span, are left out of the overlay: a highlight that
// runs over text no one reads, or lingers through other audio, misleads more than none.
//
// The clip of a span ends where the next one begins when both are in the same document, nothing
// was left out between them and the pause between them is at most kLongestPause, so the audio
// plays on without cuts and clips never overlap. A clip that comes out empty is left out.
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "transcribe/words.h"

namespace tv {

inline constexpr double kFastestRate = 40;  // characters a second; speech is about 15
inline constexpr double kSlowestRate = 5;
inline constexpr double kLongestPause = 5;  // seconds

// The hash under which words are aligned.
std::uint64_t wordHash(std::string_view word);

struct WordTime {
  double start = -1;  // negative for a word not heard
  double end = -1;
  bool timed() const { return start >= 0; }
};

// The times of the book's words (hashed normalised words, match/reader_words) from the words
// heard, cut and normalised the same way. At most kMatchWords words of each side take part.
std::vector<WordTime> bookWordTimes(std::span<const TimedWord> heard, std::span<const std::uint64_t> book);

struct SpanWords {
  std::size_t firstWord = 0;  // its words, [firstWord, endWord) of the book's
  std::size_t endWord = 0;
  std::size_t chars = 0;     // characters of its text
  std::size_t document = 0;  // which document it stands in
};

struct Clip {
  double begin = 0;
  double end = 0;
};

// Each span's clip (spans in reading order), or nullopt for a span left out.
std::vector<std::optional<Clip>> clipTimes(std::span<const SpanWords> spans, std::span<const WordTime> times,
                                           double audioSeconds);

}  // namespace tv
