// The content server: answers a request for a file with byte ranges and the conditional
// headers, as a standard library's file server does.
//
// serveContent, given an open file as a stream (and, where there is one, the file itself), its
// size and modification time (Content-Type already set by the caller):
//  - Last-Modified from the time, unless the time is zero or the Unix epoch. No entity tag.
//  - Preconditions, times compared in whole seconds: If-Match ("*" passes, anything else fails
//    as there is no entity tag) or else If-Unmodified-Since → 412 with no body; If-None-Match
//    ("*" → 304 for GET and HEAD, 412 otherwise) or else, for GET and HEAD, If-Modified-Since →
//    304 (no Content-Type or Content-Length; Last-Modified kept). If-Range (GET and HEAD): only
//    a date equal to the file's time keeps the Range header.
//  - Ranges (ranges.h): one → 206 with Content-Range; several → 206 multipart/byteranges with
//    a random 60-hex-digit boundary and an exactly computed Content-Length; none overlapping →
//    416 "Content-Range: bytes */SIZE" and "invalid range: failed to overlap" (an empty file is
//    sent whole instead); malformed → 416 "invalid range"; too many bytes asked → the whole
//    file with 200.
//  - Always Accept-Ranges: bytes and Content-Length; HEAD gets the headers only.
// A whole file or a single range is sent straight from the file (sendfile, TransmitFile) when
// the file is given; where that call is missing or fails before sending anything, and for
// multipart answers, the bytes are copied from the stream through a fixed buffer. Nothing is
// read whole, and a read failure or a file that ends early part-way ends the answer short (the
// server then closes the connection): no byte of anything else is ever sent in their place.
//
// serveFile opens path, reads its size and modification time from the open file, never from
// the path, so that a file replaced meanwhile cannot get a Content-Length that does not match
// the bytes (any failure: 404 "404 page not found"), sets Content-Type and calls serveContent.
//
// The form with files takes the open file from there (kept under path, identity and epoch, see
// open_files.h) and gives it back after the answer.
//
// Threads: each call works on its own request, response and file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string_view>

#include "base/time.h"
#include "http/message.h"
#include "http/open_files.h"
#include "platform/file_reader.h"

namespace tv::http {

void serveContent(Request& req, Response& res, std::istream& content, std::uint64_t size, const Time& modTime,
                  const platform::FileReader* file = nullptr);

void serveFile(Request& req, Response& res, const std::filesystem::path& path, std::string_view contentType);
void serveFile(Request& req, Response& res, const std::filesystem::path& path, std::string_view contentType,
               OpenFiles& files, std::string_view identity, std::uint64_t epoch);

}  // namespace tv::http
