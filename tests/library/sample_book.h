// A record as add would file it (sizes, digests and names of a pair), for the tests of Book and
// of the library.
#pragma once

#include <string>

#include "library/book.h"

namespace tv::test {

inline const std::string kBookSha = "aa" + std::string(62, '1');
inline const std::string kAudioSha = "bb" + std::string(62, '2');

inline Book sampleBook(std::string title = "Moby-Dick") {
  Book b;
  b.title = std::move(title);
  b.bookSha = kBookSha + "";
  b.audioSha = kAudioSha;
  b.pairId = pairId(b.title + kBookSha.substr(b.title.size() % 8), kAudioSha);
  b.bookName = "book.epub";
  b.bookBytes = 1234;
  b.audioName = "audio.m4b";
  b.audioBytes = 98765432109;
  b.durationSec = 3723.5;
  return b;
}

}  // namespace tv::test
