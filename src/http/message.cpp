/*
 * Holds one HTTP exchange: the header list, the parsed request and the answer. Request::make
 * splits and decodes the target once, and body reads go through the wire. A Response sends its
 * status line and headers once, in start, which every way of answering reaches; there it also
 * settles whether a body may follow, how many bytes are still owed (remaining_) and whether the
 * connection can be kept. write and sendFile then draw remaining_ down, and finish reads the
 * outcome to tell the server whether another request may follow, so it has to come last.
 */
#include "base/reason_phrase.h"
#include "base/text.h"
#include "http/message.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "http/blanks.h"
#include "http/date.h"
#include "http/url.h"

namespace tv::http {
namespace {

// Whether a comma-separated header (Connection) names token, in any letter case.
bool hasToken(const Fields& fields, std::string_view name, std::string_view token) {
  for (std::string_view value : fields.values(name)) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      if (equalFoldAscii(trimBlanks(value.substr(0, comma)), token)) return true;
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return false;
}

std::optional<std::uint64_t> parseLength(std::string_view s) {
  s = trimBlanks(s);
  std::uint64_t v = 0;
  // from_chars takes no sign and reports overflow, and end must reach the end of the text, so
  // "+5", "5, 5" and 2^64 all give nullopt.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// A header value may not end the line it is written on.
void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  for (const char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.append("\r\n");
}

std::int64_t nowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- Fields ---

std::string_view Fields::get(std::string_view name) const {
  // The first field of that name wins when there are several; values returns them all.
  for (const auto& [k, v] : fields_) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

bool Fields::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return equalFoldAscii(f.first, name); });
}

std::vector<std::string_view> Fields::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (equalFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

void Fields::set(std::string_view name, std::string_view value) {
  // All fields of the name, in any letter case, give way to one at the end of the list.
  remove(name);
  add(name, value);
}

void Fields::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Fields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFoldAscii(f.first, name); });
}

// --- Request ---

Result<Request> Request::make(RequestHead head, detail::Wire* wire) {
  auto parts = splitTarget(head.target);
  if (!parts) return fail("invalid URI for request");
  // The path is decoded before parts->path is moved away below; both forms are kept.
  auto decoded = percentDecode(parts->path);
  if (!decoded) return fail("invalid URL escape in path");
  Request req;
  req.head_ = std::move(head);
  req.path_ = std::move(parts->path);
  req.rawQuery_ = std::move(parts->rawQuery);
  req.decodedPath_ = std::move(*decoded);
  req.wire_ = wire;
  return req;
}

std::optional<std::string> Request::query(std::string_view key) const { return queryValue(rawQuery_, key); }

bool Request::wantsKeepAlive() const {
  if (head_.version >= 11) return !hasToken(head_.fields, "Connection", "close");
  return hasToken(head_.fields, "Connection", "keep-alive");
}

std::optional<std::uint64_t> Request::contentLength() const {
  // With Transfer-Encoding the body's own framing tells where it ends, so a Content-Length beside
  // it is ignored.
  if (head_.fields.has("Transfer-Encoding") || !head_.fields.has("Content-Length")) return std::nullopt;
  return parseLength(head_.fields.get("Content-Length"));
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

void Request::setParam(std::string name, std::string value) { params_.emplace_back(std::move(name), std::move(value)); }

Result<std::size_t> Request::readSome(char* buf, std::size_t n) {
  if (!wire_ || n == 0) return 0;
  return wire_->readBody(buf, n);
}

Result<std::string> Request::readBody(std::size_t limit) {
  // A declared length over the limit is refused before any byte is read; the loop catches a body
  // that declares none.
  if (auto declared = contentLength(); declared && *declared > limit) return fail(bodyTooLarge());
  std::string body;
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    // Never ask for more than one byte past the limit: that byte is enough to refuse. (Here
    // body.size() <= limit, so neither difference can wrap.)
    const std::size_t want = limit - body.size() < kStep ? limit - body.size() + 1 : kStep;
    const std::size_t old = body.size();
    body.resize(old + want);
    auto got = readSome(body.data() + old, want);
    if (!got) return fail(got.error());
    body.resize(old + *got);
    // Zero bytes mean the end of the body. readSome also gives 0 without a wire, so such a request
    // has an empty body.
    if (*got == 0) return body;
    if (body.size() > limit) return fail(bodyTooLarge());
  }
}

Error bodyTooLarge() { return Error(ErrorKind::kTooLarge, "http: request body too large"); }
bool isBodyTooLarge(const Error& e) { return e.kind() == ErrorKind::kTooLarge; }

// --- Response ---

Response::Response(detail::Wire& wire, const Request& req)
    : wire_(&wire), head_(req.method() == "HEAD"), http10_(req.version() < 11), keepAlive_(req.wantsKeepAlive()) {}

Response::Response(detail::Wire& wire) : wire_(&wire) {}

Status Response::start(int status, std::string_view body) {
  if (started()) return fail("http: the answer was already started");
  if (status < 200 || status > 999) return fail("http: invalid status code " + std::to_string(status));
  bodyAllowed_ = !head_ && statusHasBody(status);
  if (statusHasBody(status)) {
    const std::string_view declared = fields_.get("Content-Length");
    remaining_ = declared.empty() ? std::nullopt : parseLength(declared);
    // Without a length the body can only end with the connection.
    if (!remaining_ && !head_) keepAlive_ = false;
  }
  // A body left unread (or a client still waiting to send it after "Expect: 100-continue")
  // must not be read as the next request.
  if (!wire_->bodyDone()) keepAlive_ = false;
  if (hasToken(fields_, "Connection", "close")) keepAlive_ = false;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  for (const auto& [name, value] : fields_.all()) {
    // The caller's own Connection field is left out: its "close" has been taken into keepAlive_
    // above, and the header is written from that below, so the two cannot contradict each other.
    if (!equalFoldAscii(name, "Connection")) appendHeader(head, name, value);
  }
  if (!fields_.has("Date")) appendHeader(head, "Date", formatHttpDate(nowUnix()));
  if (!keepAlive_) {
    appendHeader(head, "Connection", "close");
  } else if (http10_) {
    // HTTP/1.0 closes by default, so keeping the connection has to be said.
    appendHeader(head, "Connection", "keep-alive");
  }
  head += "\r\n";

  status_ = status;
  if (!bodyAllowed_) body = {};
  if (remaining_) *remaining_ -= std::min<std::uint64_t>(*remaining_, body.size());
  auto written = wire_->write(head, body);
  if (!written) broken_ = true;
  return written;
}

void Response::send(int status, std::string_view body) {
  // Set for HEAD too, where start drops the body: the answer still states the length of the body
  // it was given.
  if (statusHasBody(status)) fields_.set("Content-Length", std::to_string(body.size()));
  // A failed write marks the answer broken, which finish reports to the server.
  (void)start(status, body);
}

Status Response::writeHeader(int status) { return start(status, {}); }

Status Response::write(std::string_view bytes) {
  if (!started()) {
    if (auto s = writeHeader(200); !s) return s;
  }
  if (broken_) return fail("http: the connection is broken");
  // For HEAD the bytes are dropped but success is reported, so a handler can write the same for
  // HEAD as for GET.
  if (head_) return {};
  if (!bodyAllowed_) return fail("http: the status code does not allow a body");
  bool over = false;
  if (remaining_) {
    // With 10 bytes owed and 15 given, the first 10 are sent and the call then fails: the client
    // would read the surplus as the start of the next answer.
    if (bytes.size() > *remaining_) {
      bytes = bytes.substr(0, *remaining_);
      over = true;
    }
    *remaining_ -= bytes.size();
  }
  if (!bytes.empty()) {
    if (auto s = wire_->write({}, bytes); !s) {
      broken_ = true;
      return s;
    }
  }
  if (over) return fail("http: wrote more than the declared Content-Length");
  return {};
}

platform::FileSent Response::sendFile(const platform::FileReader& file, std::uint64_t offset, std::uint64_t length) {
  using End = platform::FileSent::End;
  if (!started()) {
    if (!writeHeader(200)) return {0, End::kFailed};
  }
  if (broken_) return {0, End::kFailed};
  if (head_) return {length, End::kDone};
  if (!bodyAllowed_) return {0, End::kFailed};
  // Past the declared length the bytes would be taken for the next answer.
  if (remaining_ && length > *remaining_) return {0, End::kNothingSent};
  const platform::FileSent sent = wire_->sendFile(file, offset, length);
  // A file that ends early leaves remaining_ above 0, so finish gives up the connection.
  if (remaining_) *remaining_ -= std::min(*remaining_, sent.bytes);
  if (sent.end == End::kFailed) broken_ = true;
  return sent;
}

bool Response::finish() {
  if (!started()) send(200);
  // An answer is complete when it has no body, ends with the connection, or has sent all it
  // declared. One cut short must end the connection, or the client would take the next answer for
  // the rest of it.
  const bool complete = !bodyAllowed_ || !remaining_ || *remaining_ == 0;
  return keepAlive_ && !broken_ && complete && wire_->bodyDone();
}

void errorReply(Response& res, int status, std::string_view message) {
  // Drops a length the caller set for the answer it meant to give; send sets the one that fits the
  // message.
  res.deleteHeader("Content-Length");
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body += "\n";
  res.send(status, body);
}

std::string statusText(int status) {
  const std::string_view reason = reasonPhrase(status);
  return reason.empty() ? "status code " + std::to_string(status) : std::string(reason);
}

}  // namespace tv::http
