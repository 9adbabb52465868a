// Words compared as a reader would: the ebook's text and the speech engine's words are cut into
// words and normalised the same way, so that punctuation, letter case and typography never count
// as a difference.
//
// Normalising: Unicode NFKC with case folding (utf8proc), so "ﬁ" = "fi", full-width "Ａ" = "a"
// and "Straße" = "strasse"; default-ignorable code points (U+00AD soft hyphen, U+200B, U+2060,
// U+FEFF and the like) are dropped first, so "won" U+00AD "der" = "wonder". A word is a run of
// letters and digits (combining marks inside a word belong to it); an apostrophe between two
// letters or digits is dropped ("Don't" = "dont", also with U+2019 or U+02BC); everything else
// parts words. Scripts written without blanks give one word per run of letters. Invalid UTF-8
// counts as U+FFFD, which parts words.
//
// WordHashes keeps each word only as a 64-bit hash, so a long book costs 8 bytes a word. Not
// thread-safe; each user has its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// The normalised words of text, in order.
std::vector<std::string> readerWords(std::string_view text);

class WordHashes {
 public:
  // At most `limit` words are kept; the rest of the text is not looked at.
  explicit WordHashes(std::size_t limit) : limit_(limit) {}

  // Appends the words of text.
  void add(std::string_view text);
  bool full() const { return hashes_.size() >= limit_; }
  const std::vector<std::uint64_t>& hashes() const { return hashes_; }

 private:
  std::size_t limit_;
  std::vector<std::uint64_t> hashes_;
  std::string scratch_;
};

}  // namespace tv
