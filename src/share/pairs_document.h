// The pairs document: the JSON description of an offer's books that a phone fetches first, and
// the names and content types under which the files are offered.
//
// The DTOs mirror the document's objects; their fields are in the order of the document's keys.
// encodePairs writes them compact with tv::JsonWriter, leaving out "author" when empty,
// "syncedAt" for the zero time, "matchRate" when the book has none and "source" when empty. Everything here
// is a pure function of its arguments, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "library/book.h"

namespace tv {

struct FileDto {
  std::string name;
  std::int64_t bytes = 0;
  std::string sha256;
  std::string type;
};

struct MapDto {
  std::int64_t bytes = 0;
  std::string sha256;
  std::string format;
  std::optional<double> matchRate;
  std::string source;
};

struct PairDto {
  std::string pairId;
  std::string title;
  std::string author;
  double durationSec = 0;
  Time syncedAt;  // written in UTC, whole seconds
  FileDto book;
  FileDto audio;
  MapDto transcript;
};

struct PairsDto {
  std::string computer;
  int version = 1;
  std::vector<PairDto> pairs;
};

// The content type of a file by its extension (the text after the last ".", or the whole name
// when it has none), regardless of letter case; "application/octet-stream" when unknown.
std::string contentType(std::string_view name);

// The base of the offered file names, made from a title: characters that file systems refuse
// (and control characters) become "-", the UTF-8 form is cut to 80 bytes (possibly inside a
// character), white space is trimmed, and an empty result becomes "book".
std::string offeredBaseName(std::string_view title);

// The pair object of one book; reads nothing but the book.
PairDto makePairDto(const Book& b);

// The document without the trailing line feed of the HTTP answer.
std::string encodePairs(const PairsDto& doc);

}  // namespace tv
