// The word list: every word the speech engine heard, with its start and end in seconds from the
// beginning of the whole audio, in the order spoken. The same form serves "words.json" (what the
// phone downloads) and the per-chunk results kept while a transcription is unfinished.
//
// Written compact as [{"text":...,"start":...,"end":...},...]: keys in that order, numbers as
// the shortest decimal that reads back the same without an exponent, [] when empty, no line end.
// Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv {

struct TimedWord {
  std::string text;  // trimmed of white space; may carry punctuation
  double start = 0;  // seconds from the beginning of the whole audio
  double end = 0;    // never less than start

  friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

std::string formatWords(const std::vector<TimedWord>& words);

// Reads a word list. JSON null is an empty list; anything but a list of objects (null entries
// count as empty words) is an error. Invalid UTF-8 is read as U+FFFD.
Result<std::vector<TimedWord>> parseWords(std::string_view json);

// Calls onText with the "text" of each word of a word list file, in order, reading the file as
// a stream: memory stays small however long the list is. onText returns false to stop reading
// there. An error when the file cannot be opened or is not a list of word objects (words before
// the fault have been delivered).
Status forEachWordText(const std::filesystem::path& file, const std::function<bool(std::string_view)>& onText);

}  // namespace tv
