// The check that a book's record is true to its files: each file the record names is in the
// pair folder with the recorded size. Sizes only, no digests, so that opening a library of
// many books stays fast; a file replaced by one of the same size is not noticed.
// Pure file inspection; safe from any thread.
#pragma once

#include "base/error.h"
#include "library/book.h"
#include "library/library.h"

namespace tv {

enum class WordsCheck { kSkip, kCheck };

// Success when the ebook and the audio (and, with WordsCheck::kCheck, words.json) are there
// with the recorded sizes; otherwise an error naming each file that is missing or changed, for
// example "the book's files are incomplete: book.epub is missing".
Status checkBookFiles(const Library& lib, const Book& b, WordsCheck words);

}  // namespace tv
