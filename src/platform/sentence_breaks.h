// Where the sentences of a text end, by the Unicode sentence rules as ICU's break iterator keeps
// them (UAX #29 with the locale's tailoring and its list of abbreviations that end no sentence,
// "Mr." and the like), so that no rule list of our own has to know every language's punctuation.
// The POSIX side links libicu (sentence_breaks_posix.cpp); the Windows side loads the ICU that
// Windows 10 version 1903 and later ships as icu.dll from the system folder, on first use
// (sentence_breaks_windows.cpp), and fails with a text that names icu.dll where there is none.
// Pure function, safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::platform {

// The end of each sentence of text (UTF-8) as a byte offset, rising; the last is text.size(),
// and an empty text has none. A sentence keeps the blanks and paragraph separators that follow
// it; U+2029 (and a line feed) ends a paragraph and with it a sentence. locale is an ICU locale
// name ("en@ss=standard": English, with the standard abbreviations). Bytes that are not valid
// UTF-8 count as U+FFFD each; no offset falls inside a character.
Result<std::vector<std::size_t>> sentenceBreaks(std::string_view text, const char* locale);

namespace detail {
// The side's ICU over UTF-16: each sentence's end as an offset in UTF-16 units, rising.
Result<std::vector<std::size_t>> utf16SentenceBreaks(std::u16string_view text, const char* locale);
}  // namespace detail

}  // namespace tv::platform
