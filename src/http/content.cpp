#include "http/content.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <string>
#include <vector>

#include "http/date.h"
#include "http/etag.h"
#include "http/ranges.h"
#include "log/log.h"
#include "platform/digest.h"
#include "platform/file_reader.h"

namespace tv::http {
namespace {

enum class Cond { kNone, kTrue, kFalse };

// The zero time and the Unix epoch both stand for "unknown".
bool unknownTime(const Time& t) { return t.isZero() || (t.unixSeconds == 0 && t.nanos == 0); }

bool getOrHead(const Request& req) { return req.method() == "GET" || req.method() == "HEAD"; }

// Whether an If-Match / If-None-Match list holds "*" before it ends or turns malformed. No
// entity tag of ours can match, as the content server sets none: an empty tag matches no entry.
bool listHasStar(std::string_view list) { return noneMatchHits(list, {}); }

Cond ifMatch(const Request& req) {
  const std::string_view v = req.header("If-Match");
  if (v.empty()) return Cond::kNone;
  return listHasStar(v) ? Cond::kTrue : Cond::kFalse;
}

Cond ifNoneMatch(const Request& req) {
  const std::string_view v = req.header("If-None-Match");
  if (v.empty()) return Cond::kNone;
  return listHasStar(v) ? Cond::kFalse : Cond::kTrue;
}

// Last-Modified drops the fraction of a second, so comparisons do too.
Cond ifUnmodifiedSince(const Request& req, const Time& mod) {
  const std::string_view v = req.header("If-Unmodified-Since");
  if (v.empty() || unknownTime(mod)) return Cond::kNone;
  const auto t = parseHttpDate(v);
  if (!t) return Cond::kNone;
  return mod.unixSeconds <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond ifModifiedSince(const Request& req, const Time& mod) {
  if (!getOrHead(req)) return Cond::kNone;
  const std::string_view v = req.header("If-Modified-Since");
  if (v.empty() || unknownTime(mod)) return Cond::kNone;
  const auto t = parseHttpDate(v);
  if (!t) return Cond::kNone;
  return mod.unixSeconds <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond ifRange(const Request& req, const Time& mod) {
  if (!getOrHead(req)) return Cond::kNone;
  const std::string_view v = req.header("If-Range");
  if (v.empty()) return Cond::kNone;
  if (!scanEtag(v).first.empty()) return Cond::kFalse;  // we have no entity tag to match
  if (mod.isZero()) return Cond::kFalse;
  const auto t = parseHttpDate(v);
  return t && *t == mod.unixSeconds ? Cond::kTrue : Cond::kFalse;
}

void notModified(Response& res) {
  res.deleteHeader("Content-Type");
  res.deleteHeader("Content-Length");
  res.deleteHeader("Content-Encoding");
  res.send(304);
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" + std::to_string(size);
}

// The bytes before one part of a multipart/byteranges body; the same text is used to compute
// Content-Length and to write the part, so the two cannot disagree.
std::string partHeader(bool first, std::string_view boundary, const ByteRange& r, std::uint64_t size,
                       std::string_view type) {
  std::string h = first ? "--" : "\r\n--";
  h.append(boundary).append("\r\n");
  h.append("Content-Range: ").append(contentRange(r, size)).append("\r\n");
  h.append("Content-Type: ").append(type).append("\r\n\r\n");
  return h;
}

std::string closingLine(std::string_view boundary) { return "\r\n--" + std::string(boundary) + "--\r\n"; }

constexpr std::size_t kCopyBuffer = 256 * 1024;

// Streams length bytes from start; false when the file or the connection fails.
bool copyRange(std::istream& in, std::uint64_t start, std::uint64_t length, Response& res, std::vector<char>& buf) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return false;
  while (length > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), length));
    in.read(buf.data(), want);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return false;
    if (!res.write(std::string_view(buf.data(), got))) return false;
    length -= got;
  }
  return true;
}

Time fileTime(std::chrono::system_clock::time_point ft) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(ft.time_since_epoch()).count();
  Time t;
  t.unixSeconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --t.unixSeconds;
  }
  t.nanos = static_cast<std::int32_t>(rest);
  return t;
}

// Sends length bytes from start straight from the file when there is one and the system can,
// else copies them; false when the file or the connection fails or the file ends early.
bool sendRange(const platform::FileReader* file, std::istream& in, std::uint64_t start, std::uint64_t length,
               Response& res, std::vector<char>& buf) {
  if (file) {
    const platform::FileSent sent = res.sendFile(*file, start, length);
    if (sent.end != platform::FileSent::End::kNothingSent) {
      return sent.end == platform::FileSent::End::kDone && sent.bytes == length;
    }
  }
  if (buf.empty()) buf.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kCopyBuffer)));
  return copyRange(in, start, length, res, buf);
}

}  // namespace

void serveContent(Request& req, Response& res, std::istream& content, std::uint64_t size, const Time& modTime,
                  const platform::FileReader* file) {
  if (!unknownTime(modTime)) res.setHeader("Last-Modified", formatHttpDate(modTime.unixSeconds));

  Cond c = ifMatch(req);
  if (c == Cond::kNone) c = ifUnmodifiedSince(req, modTime);
  if (c == Cond::kFalse) {
    res.send(412);
    return;
  }
  switch (ifNoneMatch(req)) {
    case Cond::kFalse:
      if (getOrHead(req)) notModified(res);
      else res.send(412);
      return;
    case Cond::kNone:
      if (ifModifiedSince(req, modTime) == Cond::kFalse) {
        notModified(res);
        return;
      }
      break;
    case Cond::kTrue: break;
  }
  std::string_view rangeHeader = req.header("Range");
  if (!rangeHeader.empty() && ifRange(req, modTime) == Cond::kFalse) rangeHeader = {};

  RangeRequest ranges = parseRanges(rangeHeader, size);
  // Clients that put a Range on every request still get an empty file.
  if (ranges.kind == RangeRequest::kNoOverlap && size == 0) ranges.kind = RangeRequest::kWhole;
  if (ranges.kind == RangeRequest::kNoOverlap) {
    res.setHeader("Content-Range", "bytes */" + std::to_string(size));
    // A failed answer closes the connection.
    errorReply(res, 416, "invalid range: failed to overlap");
    return;
  }
  if (ranges.kind == RangeRequest::kInvalid) {
    errorReply(res, 416, "invalid range");
    return;
  }

  const std::string type(res.header("Content-Type"));
  int status = 200;
  std::uint64_t sendSize = size;
  std::string boundary;
  const std::vector<ByteRange>& parts = ranges.ranges;
  if (parts.size() == 1) {
    status = 206;
    sendSize = parts[0].length;
    res.setHeader("Content-Range", contentRange(parts[0], size));
  } else if (parts.size() > 1) {
    auto random = randomHex(30);
    if (!random) {
      logEvent("http", "500 answer: " + random.error().text());
      errorReply(res, 500, random.error().text());
      return;
    }
    boundary = std::move(*random);
    status = 206;
    sendSize = closingLine(boundary).size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      sendSize += partHeader(i == 0, boundary, parts[i], size, type).size() + parts[i].length;
    }
    res.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("Content-Length", std::to_string(sendSize));
  if (!res.writeHeader(status) || req.method() == "HEAD") return;

  // Made only for a copy, and no bigger than the answer: a small range must not pay for a large
  // buffer.
  std::vector<char> buf;
  if (parts.empty()) {
    sendRange(file, content, 0, size, res, buf);
  } else if (parts.size() == 1) {
    sendRange(file, content, parts[0].start, parts[0].length, res, buf);
  } else {
    // Multipart answers are copied: their pieces are small and come between part headers.
    buf.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(sendSize, 1, kCopyBuffer)));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!res.write(partHeader(i == 0, boundary, parts[i], size, type))) return;
      if (!copyRange(content, parts[i].start, parts[i].length, res, buf)) return;
    }
    (void)res.write(closingLine(boundary));  // failure: the connection closes
  }
}

namespace {

void serveOpen(Request& req, Response& res, platform::FileReader& file, std::string_view contentType) {
  // Size and time come from the open file, so they always describe the bytes that are sent,
  // even when the path is replaced meanwhile.
  std::istream in(&file);
  res.setHeader("Content-Type", contentType);
  serveContent(req, res, in, file.size(), fileTime(file.modified()), &file);
}

}  // namespace

void serveFile(Request& req, Response& res, const std::filesystem::path& path, std::string_view contentType) {
  auto file = platform::FileReader::open(path);
  if (!file) {
    errorReply(res, 404, "404 page not found");
    return;
  }
  serveOpen(req, res, **file, contentType);
}

void serveFile(Request& req, Response& res, const std::filesystem::path& path, std::string_view contentType,
               OpenFiles& files, std::string_view identity, std::uint64_t epoch) {
  auto file = files.take(path, identity, epoch);
  if (!file) {
    errorReply(res, 404, "404 page not found");
    return;
  }
  serveOpen(req, res, **file, contentType);
  files.give(path, identity, epoch, std::move(*file));
}

}  // namespace tv::http
