// How much of what the speech engine heard stands in the book: the words of the transcript that
// stand in aligned runs (at least kMinRun words in a row that match on both sides), so that
// chance matches of common words ("the", "and", "of") between unrelated texts never count.
// Where in the book each stretch of the transcript lies does not matter: an edition with its
// chapters in another order, or audiobook parts played out of order, costs only a few words at
// each seam.
//
// First an in-order alignment of the whole texts: trigrams that occur once in each text anchor
// it, the longest chain of anchors in order on both sides is kept, and each gap between anchors
// is aligned again the same way on single words that are unique within the gap, down to gaps
// small enough (kGapCells) for an exact longest common subsequence. A gap that stays large and
// has no unique words in common is left unaligned. Then each stretch of the transcript that no
// run covers is looked for anywhere in the book, a few hundred words at a time: its trigrams
// that occur once in the book vote for a place, and where at least three agree (chance anchors
// of an unrelated text agree on none) the stretch is aligned in order with that place. Both
// steps run in about linear time and memory. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tv {

inline constexpr std::size_t kMinRun = 3;
inline constexpr std::size_t kGapCells = std::size_t{1} << 16;

// The number of transcript words that stand in aligned runs; words are compared by hash. Each
// side holds fewer than 2^32 words.
std::size_t alignedRunWords(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book);

// A transcript word that stands in an aligned run, and the book word it stands for.
struct AlignedWord {
  std::uint32_t heard;  // index into the transcript
  std::uint32_t book;   // index into the book
};

// The words that alignedRunWords counts, with their places in the book, in transcript order
// (each transcript word at most once). Book places rise within a run; a stretch that was found
// elsewhere in the book may lie before the run ahead of it.
std::vector<AlignedWord> alignedWords(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book);

// alignedRunWords / heard words, rounded to 3 decimals; nullopt when nothing was heard.
std::optional<double> matchRate(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book);

}  // namespace tv
