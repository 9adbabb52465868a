// Large reads for libzip's input. libzip reads an entry's data from its source in 8 KiB pieces
// (its copy buffer), and its file sources pass each piece to the system as a read of its own
// (131,000 read calls for a 1 GiB audio). bufferZipReads puts a source of ours in front of a
// readable source: it reads from the source below a whole buffer at a time and hands libzip its
// pieces from there, so libzip sees the same bytes, stat and file attributes as from that source
// itself; a read as large as the buffer goes straight through. The buffer exists while the
// source is open.
//
// It also checks the length: a source below that ends before the size its stat gave (a file cut
// short while being read) fails the read with ZIP_ER_EOF, where libzip would store the shorter
// entry without a word. Errors of the source below are reported as they are.
//
// Seeks are not offered: libzip reads an entry's data from start to end once.
//
// Threads: like any libzip source, one is used by one thread at a time.
#pragma once

#include <zip.h>

#include <cstddef>

namespace tv::platform {

inline constexpr std::size_t kZipReadBufferBytes = std::size_t{1} << 20;

// Takes inner, a readable source: it is freed with the result, or at once when there is none
// (nullptr, with error set). A null inner (its making failed, with error set) gives nullptr.
zip_source_t* bufferZipReads(zip_source_t* inner, zip_error_t* error, std::size_t bufferBytes = kZipReadBufferBytes);

}  // namespace tv::platform
