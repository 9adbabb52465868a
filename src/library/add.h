// Filing a new book pair in the library: add takes an ebook and one audio file from wherever
// they lie, derives the pair id from their digests, reads title and author from the EPUB, moves
// both files into the pair folder as "book<ext>" and "audio<ext>" and saves the first record.
//
// A pair already in the library is not filed twice: its stored record comes back, and the two
// files are neither moved nor deleted. Errors are the platform's own, unchanged. add takes the
// library lock only inside Library::get and Library::save; hashing and moving run without it.
// It is meant for the single queue worker, so two additions never interleave.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/book.h"
#include "library/library.h"

namespace tv {

// What add gives back. On success: the stored record and no error. When a step fails (the
// record's save included): an all-zero record and that step's error, and the pair folder is
// taken out of the library with what had been moved into it (Library::remove).
struct AddResult {
  Book book;
  Status status;
  bool existed = false;  // the pair was already in the library; nothing was filed

  bool ok() const { return status.has_value(); }
};

// What the caller knows of a new pair beyond its files, stored as given in its first record.
struct Filing {
  Time addedAt;                            // zero leaves it unknown
  std::vector<std::string> uploadedNames;  // the files' names as uploaded, ebook first
};

AddResult add(Library& library, const std::filesystem::path& ebook, const std::filesystem::path& audio,
              double durationSec, Filing filing = {});

// What rebuildRecord finds in a pair folder that holds no record (Library::unrecorded, an
// addition cut short after its files moved in).
struct RebuiltRecord {
  // The record add would have filed, from the one "book.*" and the one "audio.*" the folder
  // holds, when their digests give the folder's pair id; durationSec zero, for the caller to
  // measure. Unset when the folder is no such pair.
  std::optional<Book> book;
  // What the folder holds, sorted ("book.epub, meta.json.tmp", or "nothing").
  std::string contents;
};

// An error only when the folder or one of its files cannot be read: the folder may still be a
// pair then. Reads the files whole (digests) and takes no lock.
Result<RebuiltRecord> rebuildRecord(const Library& library, std::string_view pairId);

}  // namespace tv
