// fetch: one file of the engine downloaded over HTTP(S) and checked against its SHA-256.
//
// The request is a plain GET with "User-Agent: TavrunePC/1.0"; redirects are followed (at most
// 10), only http:// and https:// addresses are taken (a redirect elsewhere fails), there is no
// overall time limit, and the system's proxy variables and CA store are used. An answer other
// than 200 fails with "the server answered CODE REASON" and creates no file. Otherwise the body
// is streamed into dest (created or truncated, 0666) in pieces of up to 256 KiB while it is
// hashed, and progress is told the bytes received so far after every piece. A digest other
// than sha256 (64 lower-case hex digits) fails with "the file was damaged on the way
// (checksum FIRST12…)". Write, close and transfer errors come back as they are; a stop request
// ends the transfer with Error::cancelled(). On any failure after the answer began, dest is
// closed and left where it is: removing it is the caller's choice.
//
// Threads: fetch blocks its caller until the transfer ends; calls on different threads are
// independent. progress runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

using FetchProgress = std::function<void(std::int64_t received)>;

Status fetch(std::stop_token stop, const std::string& url, const std::filesystem::path& dest, std::string_view sha256,
             const FetchProgress& progress);

// "CODE REASON" for an HTTP status ("404 Not Found"); the code alone when the reason is not
// a registered one.
std::string httpStatusText(long code);

}  // namespace tv
