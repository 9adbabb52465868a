/*
 * Cuts text into normalised words, given back as strings or kept as hashes. Both ways take the
 * same two steps: the whole text is normalised, then one scan cuts the result into words, so a
 * word has the same form whichever way it is taken. The scan hands each finished word to a
 * callback, which ends it early by returning false.
 */
#include "match/reader_words.h"

#include <utf8proc.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "base/text.h"

namespace tv {

namespace {

bool isWordChar(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

bool isMark(utf8proc_int32_t c) {
  const auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

bool isAsciiWordChar(utf8proc_int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool isApostrophe(utf8proc_int32_t c) { return c == '\'' || c == 0x2019 || c == 0x02BC; }

// U+02BC counts as a letter in Unicode but is written as an apostrophe.
bool isLetterOrDigit(utf8proc_int32_t c) { return c < 0x80 ? isAsciiWordChar(c) : !isApostrophe(c) && isWordChar(c); }

bool isAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// NFKC with case folding, without default-ignorable code points (soft hyphens, zero-width
// spaces and joiners, word joiners, byte order marks), which typesetting puts inside words.
// ASCII text, most of any English book, needs only lower-casing.
std::string normalise(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Without this step one malformed byte would make utf8proc_map fail, and the whole text would
  // come back empty.
  const std::string valid = validUtf8(text);
  utf8proc_uint8_t* mapped = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                              static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                             UTF8PROC_CASEFOLD | UTF8PROC_IGNORE));
  // utf8proc_map allocates with malloc, so free must release the result; a null pointer after a
  // failure is harmless to it.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (n < 0) return {};  // only on memory exhaustion: the input is valid UTF-8
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

// Calls onWord with each word of normalised text, in order; stops when onWord returns false.
template <typename OnWord>
void eachWord(std::string_view text, std::string& word, OnWord&& onWord) {
  word.clear();
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t c = 0;
  utf8proc_ssize_t i = 0;
  auto next = [&](utf8proc_ssize_t at, utf8proc_int32_t& out) -> utf8proc_ssize_t {
    if (at >= size) return 0;
    if (p[at] < 0x80) {
      out = p[at];
      return 1;
    }
    const auto n = utf8proc_iterate(p + at, size - at, &out);
    if (n <= 0) {
      // U+FFFD is neither letter nor mark, so it ends the word; moving on by one byte lets the
      // scan pick up at the next valid sequence.
      out = 0xFFFD;
      return 1;
    }
    return n;
  };
  while (i < size) {
    const auto n = next(i, c);
    // A mark can continue a word but not begin one.
    const bool keep = isLetterOrDigit(c) || (!word.empty() && c >= 0x80 && isMark(c));
    utf8proc_int32_t after = 0;
    // In "don't" the apostrophe has "t" after it, so it is passed over and the word grows on to
    // "dont"; in "dogs' bone" a blank follows, so the word ends as "dogs".
    const bool skip = !keep && !word.empty() && isApostrophe(c) && next(i + n, after) > 0 && isLetterOrDigit(after);
    if (keep) {
      word.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(n)));
    } else if (!skip && !word.empty()) {
      // The view points into the buffer that is cleared next, so onWord must copy or hash what it
      // keeps.
      if (!onWord(std::string_view(word))) return;
      word.clear();
    }
    i += n;
  }
  if (!word.empty()) onWord(std::string_view(word));
}

}  // namespace

std::vector<std::string> readerWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  eachWord(normalise(text), word, [&](std::string_view w) {
    words.emplace_back(w);
    return true;
  });
  return words;
}

void WordHashes::add(std::string_view text) {
  // The callback checks the limit only after storing a word, so without this test each call on a
  // full list would add one more.
  if (full()) return;
  eachWord(normalise(text), scratch_, [&](std::string_view w) {
    hashes_.push_back(std::hash<std::string_view>{}(w));
    return !full();
  });
}

}  // namespace tv
