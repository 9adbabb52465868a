// How much of what the speech engine heard stands in the book: the words of the transcript that
// belong to an in-order alignment with the book's words, counting only aligned runs (at least
// kMinRun words in a row that match on both sides), so that chance matches of common words
// ("the", "and", "of") between unrelated texts never count.
//
// The alignment runs in about linear time and memory: trigrams that occur once in each text
// anchor it, the longest chain of anchors in order on both sides is kept, and each gap between
// anchors is aligned again the same way on single words that are unique within the gap, down to
// gaps small enough (kGapCells) for an exact longest common subsequence. A gap that stays large
// and has no unique words in common is left unaligned. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tv {

inline constexpr std::size_t kMinRun = 3;
inline constexpr std::size_t kGapCells = std::size_t{1} << 16;

// The number of transcript words that stand in aligned runs; words are compared by hash. Each
// side holds fewer than 2^32 words.
std::size_t alignedRunWords(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book);

// alignedRunWords / heard words, rounded to 3 decimals; nullopt when nothing was heard.
std::optional<double> matchRate(std::span<const std::uint64_t> heard, std::span<const std::uint64_t> book);

}  // namespace tv
