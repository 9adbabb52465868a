// The match rate of a book pair: the share of the words the speech engine heard that stand in
// aligned runs with the ebook's text (alignment.h), from 0 to 1 with 3 decimals. It tells at once
// whether the audio belongs to the ebook: the right book rates high even when the engine gets
// every tenth word wrong; another book, another edition or another language rates low.
//
// Memory is bounded whatever the files hold: the ebook is read within the limits of epubText,
// the word list as a stream, and at most kMatchWords words of each side take part (8 bytes a
// word, about 100 MB at the limit with the alignment's work). Pure function, safe on any thread;
// it reads two files and may take a second or two on a long book, so callers keep it off
// request threads and never hold a lock across it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace tv {

// Some 200 hours of speech; the longest books hold well under a million words.
inline constexpr std::size_t kMatchWords = 2'000'000;

// nullopt when the word list cannot be read or holds no words; 0 for an unreadable ebook.
std::optional<double> bookMatchRate(const std::filesystem::path& ebook, const std::filesystem::path& words);

}  // namespace tv
