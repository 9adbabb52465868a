// The operating system seam for libzip's file sources (zip_source_posix.cpp,
// zip_source_windows.cpp): libzip opens a plain char* name in the ANSI code page on Windows, so
// there the wide-name source keeps non-ASCII folder names working. Kept apart from the rest of
// the seam, which links no library of its own. Thread-safe.
#pragma once

#include <zip.h>

#include <filesystem>

namespace tv::platform {

// A source reading the whole of file, as zip_source_file_create gives it: nullptr with error
// set when it cannot be made. The file is opened when the source is opened.
zip_source_t* zipFileSource(const std::filesystem::path& file, zip_error_t* error);

// The source of an entry whose bytes are file's (the stored audio of a package): zipFileSource's,
// read a large piece at a time and checked against its size (zip_read_buffer.h).
zip_source_t* zipFileReadSource(const std::filesystem::path& file, zip_error_t* error);

// The source to write a new archive at file through (zip_open_from_source with ZIP_CREATE and
// ZIP_TRUNCATE): zipFileSource's, with what libzip writes gathered into large writes
// (zip_write_buffer.h). Where file exists and is not a regular file, which libzip will not
// write, it is zipFileSource's as it is.
zip_source_t* zipWriteSource(const std::filesystem::path& file, zip_error_t* error);

}  // namespace tv::platform
