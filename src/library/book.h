// Book: the persistent record of one book pair (an EPUB ebook plus one audio file), stored as
// the pair folder's meta.json and keyed by its pair id. A plain value: copied freely, never
// shared between threads by reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/time.h"

namespace tv {

struct Book {
  std::string pairId;  // 32 lower-case hex digits; also the folder name
  std::string title;
  std::string author;    // first author, may be empty
  std::string bookName;  // "book" + lower-cased extension
  std::int64_t bookBytes = 0;
  std::string bookSha;
  std::string audioName;  // "audio" + lower-cased extension
  std::int64_t audioBytes = 0;
  std::string audioSha;
  double durationSec = 0;
  Time syncedAt;  // zero until the word list is stored
  std::int64_t wordsBytes = 0;
  std::string wordsSha;
  std::string error;  // text of the last failed sync
  // Share of the heard words found in the ebook, 0 to 1 with 3 decimals; unset until computed
  // for the current word list, and when the word list holds no words.
  std::optional<double> matchRate;
  // When the pair was filed (local time); zero for records older than this field.
  Time addedAt;
  // The names of the files as the user's browser uploaded them, the ebook first, then the audio
  // parts in the order joined; empty when unknown (older records, a repaired folder). Shown on
  // the control page only: the phones' pairs document is made field by field and never names
  // them.
  std::vector<std::string> uploadedNames;
  // Size of the pair's read-aloud EPUB (readaloud.epub), made from the current word list; 0
  // while there is none. A new word list clears it (Library::updateWords).
  std::int64_t readAloudBytes = 0;

  bool synced() const { return !wordsSha.empty(); }
  bool failed() const { return !error.empty(); }

  friend bool operator==(const Book&, const Book&) = default;
};

// The pair id of an ebook and an audio file from their digests: the first 16 bytes of the
// SHA-256 of the ebook digest's bytes followed by the audio digest's bytes, as 32 lower-case hex
// digits. A digest that is not hexadecimal is taken as its raw text.
std::string pairId(std::string_view bookSha, std::string_view audioSha);

// True when id has the form of a pair id: exactly 32 characters, each 0-9 or a-f.
bool isPairId(std::string_view id);

// True when name has the form in which add names a pair's file: stem, ".", then a lower-case
// extension without separators, dots or anything else a file name must not hold
// ("book.epub", "audio.m4b"). A record naming its files otherwise did not come from add and
// must not steer a path out of its folder.
bool isStoredName(std::string_view name, std::string_view stem);

// Writes the record's members (keys in field order, with its omissions) into an object that
// the caller has begun, so that other records can extend it.
void writeBookFields(JsonWriter& w, const Book& b);
// meta.json: the record indented by two spaces, no trailing line feed.
std::string encodeBookFile(const Book& b);
// Reads a record; unknown keys are ignored, missing ones stay zero, wrong types are errors.
Result<Book> decodeBook(std::string_view json);

}  // namespace tv
