// Large writes for libzip's output. libzip hands the source of the archive it writes every
// header and every 8 KiB piece of entry data as a write of its own, and its file sources pass
// them to the system in small writes (stdio's 4 KiB on Linux: 131,000 write calls for a
// 512 MiB entry; a WriteFile each on Windows). bufferZipWrites puts a source of ours in front
// of a writable source: it keeps what libzip writes in one buffer and hands it on when the
// buffer is full, before a seek and before the commit; a tell counts the bytes it holds.
// Everything else goes to the source below as it comes, so libzip sees the same sizes,
// positions and errors as from that source itself, except that a failed write shows at the
// write, seek or commit that hands the bytes on (each of which libzip reports with the error
// of the source below). The buffer exists from the start of writing to its commit or rollback.
//
// Threads: like any libzip source, one archive's source is used by one thread at a time.
#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>

namespace tv::platform {

inline constexpr std::size_t kZipWriteBufferBytes = std::size_t{1} << 20;

// Takes inner, a source that supports writing (SUPPORTS_WRITABLE): it is freed with the result,
// or at once when there is none (nullptr, with error set). ZIP_SOURCE_REMOVE, which no public
// call passes on, removes file itself, with libzip's error for it (ZIP_ER_REMOVE and the
// system's error number, ENOENT when there was no file).
zip_source_t* bufferZipWrites(zip_source_t* inner, const std::filesystem::path& file, zip_error_t* error,
                              std::size_t bufferBytes = kZipWriteBufferBytes);

}  // namespace tv::platform
