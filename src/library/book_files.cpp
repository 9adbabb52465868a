/*
 * Compares the sizes on disk with those in a record and gathers every mismatch into one error.
 * checkBookFiles calls problem for each file in turn and joins the non-empty answers, so a bad
 * first file does not hide a bad second one.
 */
#include "library/book_files.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace tv {

namespace fs = std::filesystem;

namespace {

// "" when path is a file of the expected size; otherwise what is wrong with it.
std::string problem(const fs::path& path, const std::string& name, std::int64_t expected) {
  // With an error code, file_size reports a missing or unreadable file here instead of throwing.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    return ec == std::errc::no_such_file_or_directory ? name + " is missing"
                                                      : name + " cannot be read (" + ec.message() + ")";
  }
  if (static_cast<std::int64_t>(size) != expected) {
    return name + " has changed (" + std::to_string(size) + " bytes, " + std::to_string(expected) + " recorded)";
  }
  return "";
}

}  // namespace

Status checkBookFiles(const Library& lib, const Book& b, WordsCheck words) {
  std::string found;
  // Appends to found with ", " between findings, for example "book.epub is missing, audio.m4b has
  // changed (10 bytes, 12 recorded)".
  auto check = [&](const fs::path& path, const std::string& name, std::int64_t expected) {
    std::string p = problem(path, name, expected);
    if (p.empty()) return;
    if (!found.empty()) found += ", ";
    found += p;
  };
  check(lib.bookPath(b), b.bookName, b.bookBytes);
  check(lib.audioPath(b), b.audioName, b.audioBytes);
  // With kSkip the word list is not looked at, so a pair without one can still pass.
  if (words == WordsCheck::kCheck) check(lib.wordsPath(b), "words.json", b.wordsBytes);
  if (found.empty()) return {};
  return fail("the book's files are incomplete: " + found);
}

}  // namespace tv
