/*
 * Collects word hashes from the word list and the ebook, each up to the same cap, and has
 * matchRate compare the two lists.
 */
#include "match/match_rate.h"

#include "library/epub_text.h"
#include "match/alignment.h"
#include "match/reader_words.h"
#include "transcribe/words.h"

namespace tv {

std::optional<double> bookMatchRate(const std::filesystem::path& ebook, const std::filesystem::path& words) {
  WordHashes heard(kMatchWords);
  const auto read = forEachWordText(words, [&](std::string_view text) {
    heard.add(text);
    return !heard.full();
  });
  if (!read) return std::nullopt;
  if (heard.hashes().empty()) return std::nullopt;
  WordHashes book(kMatchWords);
  // An ebook that yields no text leaves this list empty, so the rate is 0 rather than nullopt.
  epubText(ebook, [&](std::string_view text) {
    book.add(text);
    return !book.full();
  });
  return matchRate(heard.hashes(), book.hashes());
}

}  // namespace tv
