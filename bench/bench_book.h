// The book records the whole-program benchmarks fill their libraries with.
#pragma once

#include <string>

#include "base/time.h"
#include "library/book.h"
#include "platform/digest.h"

namespace tv::bench {

// A record as intake files them: varied titles and authors, every field filled in.
inline tv::Book benchBook(int i) {
  static const char* const kAuthors[] = {"Jane Austen", "Herman Melville", "George Eliot", "Charles Dickens", ""};
  tv::Book b;
  b.title = "Book " + std::to_string(i) + ": The Collected Letters & Papers, Volume " + std::to_string(i % 7);
  b.author = kAuthors[i % 5];
  b.bookName = "book.epub";
  b.bookSha = tv::sha256Hex("ebook " + std::to_string(i));
  b.bookBytes = 400000 + i;
  b.audioName = "audio.m4b";
  b.audioSha = tv::sha256Hex("audio " + std::to_string(i));
  b.audioBytes = 90000000 + i;
  b.pairId = tv::pairId(b.bookSha, b.audioSha);
  b.durationSec = 18234.5 + i;
  if (i % 3 == 0) {
    b.wordsSha = tv::sha256Hex("words " + std::to_string(i));
    b.wordsBytes = 1800000 + i;
    b.syncedAt = *tv::parseRfc3339("2025-03-14T09:26:53.58979+01:00");
  } else if (i % 50 == 1) {
    b.error = "the speech tool failed: whisper-cli exited with status 10";
  }
  return b;
}

}  // namespace tv::bench
