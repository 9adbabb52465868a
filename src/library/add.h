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

#include "base/error.h"
#include "library/book.h"
#include "library/library.h"

namespace tv {

// What add gives back. On success: the stored record and no error. When a step before the save
// fails: an all-zero record and that step's error (files already moved stay in the pair folder).
// When only the final save fails: the record that was filed, together with the save's error.
struct AddResult {
  Book book;
  Status status;
  bool existed = false;  // the pair was already in the library; nothing was filed

  bool ok() const { return status.has_value(); }
};

AddResult add(Library& library, const std::filesystem::path& ebook,
              const std::filesystem::path& audio, double durationSec);

}  // namespace tv
