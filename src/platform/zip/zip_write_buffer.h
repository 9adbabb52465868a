// Large writes for libzip's output. libzip hands the source of the archive it writes every
// header and every 8 KiB piece of entry data as a write of its own, and its file sources pass
// them to the system in small writes (stdio's 4 KiB on Linux: 131,000 write calls for a
// 512 MiB entry; a WriteFile each on Windows). bufferZipWrites puts a source of ours in front
// of a writable source: it keeps what libzip writes in one buffer and hands it on when the
// buffer is full, before a seek and before the commit; a tell counts the bytes it holds.
// A full buffer is written below by a thread of the source's own while libzip fills a second
// one, so that the system's copy into the file runs beside libzip's reading and CRC of the
// next megabyte. Everything else goes to the source below as it comes, after the write under
// way has ended, so libzip sees the same sizes, positions and errors as from that source
// itself, except that a failed write shows at a later write, seek or commit (each of which
// libzip reports with the error of the source below); a tell never fails for it. The two
// buffers and the thread exist from the start of writing to its commit or rollback.
//
// Threads: like any libzip source, one archive's source is used by one thread at a time. The
// source below is called from that thread and from the writer, never from both at once.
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
