// Filing a new book pair in the library: add takes an ebook and one audio file from wherever
// they lie, derives the pair id from their digests, reads title and author from the EPUB, moves
// both files into the pair folder as "book<ext>" and "audio<ext>" and saves the first record.
//
// A pair already in the library is not filed twice: its stored record comes back, and the two
// files are neither moved nor deleted. Errors are the platform's own, unchanged. add takes the
// library lock only inside Get and Save; hashing and moving run without it. It is meant for the
// single queue worker, so two additions never interleave.
#pragma once

#include <filesystem>
#include <string_view>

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

AddResult add(Library& library, const std::filesystem::path& ebook,
              const std::filesystem::path& audio, double durationSec);

// The record add would have filed for a pair folder that holds no record (Library::unrecorded,
// an addition cut short after its files moved in): from the one "book.*" and the one "audio.*"
// it holds, when their digests give the folder's pair id. durationSec stays zero, for the
// caller to measure. Otherwise an error that says what the folder holds ("it holds book.epub,
// meta.json.tmp"). Reads the files whole (digests) and takes no lock.
Result<Book> rebuildRecord(const Library& library, std::string_view pairId);

}  // namespace tv
