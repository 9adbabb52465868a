// HTTP requests and answers as a handler sees them, free of the HTTP library underneath.
//
// The server (server.h) reads a request's header, makes a Request and a Response for it and
// calls the handler on the worker thread serving the connection. The body is not read before
// the handler runs: the handler streams it with readSome (or takes it whole with readBody), so
// uploads of any size go straight where the handler puts them. A client that sent
// "Expect: 100-continue" gets "100 Continue" when the handler first reads the body.
//
// The answer is either whole (send) or streamed (writeHeader with Content-Length set, then
// write). Every answer carries Date. HEAD requests get the same status and headers and no body:
// the Response drops what the handler writes. The connection is kept for the next request only
// when the client wants it (HTTP/1.1, or HTTP/1.0 asking for keep-alive), the request body was
// read to its end, and the answer was complete; otherwise the answer carries
// "Connection: close" and the server closes the connection after it, so a body that was not
// read can never be taken for the next request.
//
// Threads: a Request and its Response belong to the one thread that handles them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/file_reader.h"
#include "platform/send_file.h"

namespace tv::http {

// Header fields in the order received or set; names compare without regard to ASCII case.
class Fields {
 public:
  // The first value under name, or "" when there is none.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value under name, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // Replaces every value under name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

namespace detail {
// The connection under a request and its answer; implemented by the server.
class Wire {
 public:
  virtual ~Wire() = default;
  // Up to n bytes of the request body (sending "100 Continue" first when the client waits for
  // it); 0 at the end of the body.
  virtual Result<std::size_t> readBody(char* buf, std::size_t n) = 0;
  virtual bool bodyDone() const = 0;
  // Writes head, then body, to the client.
  virtual Status write(std::string_view head, std::string_view body) = 0;
  // Sends length bytes of file from offset to the client straight from the file (see
  // platform/send_file.h). A wire that cannot sends nothing and says so.
  virtual platform::FileSent sendFile(const platform::FileReader&, std::uint64_t, std::uint64_t) {
    return {0, platform::FileSent::End::kNothingSent};
  }
  // The connection's client has proved itself (see ServerSettings in server.h).
  virtual void trust() {}
};
}  // namespace detail

// What the server read of a request before the handler runs.
struct RequestHead {
  std::string method;
  std::string target;  // the request-target exactly as sent
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  Fields fields;
};

class Request {
 public:
  // Splits the target into path and query. Fails for a target that is not a path ("/..."),
  // "*" or an absolute URL, and for a path with a "%" not followed by two hex digits.
  // wire may be null: the request then has no body.
  static Result<Request> make(RequestHead head, detail::Wire* wire);

  std::string_view method() const { return head_.method; }
  std::string_view target() const { return head_.target; }
  // The path as sent, still percent-encoded ("/api/books/a%2Fb").
  std::string_view path() const { return path_; }
  // The path percent-decoded ("/api/books/a/b").
  const std::string& decodedPath() const { return decodedPath_; }
  std::string_view rawQuery() const { return rawQuery_; }
  // The first value of key in the query, decoded ("+" as a blank); nullopt when absent.
  std::optional<std::string> query(std::string_view key) const;
  // The first value of a header field, "" when absent.
  std::string_view header(std::string_view name) const { return head_.fields.get(name); }
  const Fields& headers() const { return head_.fields; }
  int version() const { return head_.version; }
  // Whether the client asks to keep the connection (HTTP/1.1 unless "Connection: close";
  // HTTP/1.0 only with "Connection: keep-alive").
  bool wantsKeepAlive() const;
  // The Content-Length the client declared; nullopt for a chunked body or none.
  std::optional<std::uint64_t> contentLength() const;
  // A "{name}" segment of the route that took the request, percent-decoded; "" when none.
  std::string_view param(std::string_view name) const;
  // Used by the router when it picks a route.
  void setParam(std::string name, std::string value);
  // The client proved it has business here (a share request naming a live code): its
  // connection leaves the server's untrusted limits (ServerSettings in server.h).
  void trustConnection() {
    if (wire_) wire_->trust();
  }

  // Reads up to n bytes of the body into buf; 0 at the end of the body (or for n == 0).
  Result<std::size_t> readSome(char* buf, std::size_t n);
  // The whole body; fails with bodyTooLarge() as soon as it is known to exceed limit (from
  // Content-Length, or after limit + 1 bytes), without reading the rest.
  Result<std::string> readBody(std::size_t limit);

 private:
  Request() = default;
  RequestHead head_;
  std::string path_;
  std::string decodedPath_;
  std::string rawQuery_;
  std::vector<std::pair<std::string, std::string>> params_;
  detail::Wire* wire_ = nullptr;
};

// The error of readBody for a body over its limit.
Error bodyTooLarge();
bool isBodyTooLarge(const Error& e);

// A send, writeHeader or write that fails marks the response broken, and the server then
// closes the connection. send returns nothing: after a whole answer no handler has anything
// left to do about its failure. writeHeader and write say whether the stream goes on.
class Response {
 public:
  // An answer to req over wire.
  Response(detail::Wire& wire, const Request& req);
  // An answer before any request could be made (to a malformed one); it ends the connection.
  explicit Response(detail::Wire& wire);

  std::string_view header(std::string_view name) const { return fields_.get(name); }
  void setHeader(std::string_view name, std::string_view value) { fields_.set(name, value); }
  void addHeader(std::string_view name, std::string_view value) { fields_.add(name, value); }
  void deleteHeader(std::string_view name) { fields_.remove(name); }

  // The whole answer: status, the headers set, Content-Length of body (left out for 1xx, 204
  // and 304, which have no body), then body (not for HEAD). A second answer, or a status out
  // of range, sends nothing.
  void send(int status, std::string_view body = {});
  // Starts a streamed answer with the headers set. With Content-Length set, exactly that many
  // bytes must follow; without it the body ends when the connection closes.
  Status writeHeader(int status);
  // A piece of a streamed body; starts the answer with 200 if it was not started. Dropped for
  // HEAD. Fails once the connection is broken or past the declared Content-Length.
  Status write(std::string_view bytes);
  // A piece of a streamed body sent straight from file (length bytes from offset), starting the
  // answer as write does; for HEAD nothing is sent and the piece counts as done. kNothingSent
  // leaves the answer as it was, for the caller to write the bytes instead. A file that ends
  // early (kDone with fewer bytes) leaves the answer short of its Content-Length, and a failure
  // part-way breaks it; either way the server then ends the connection.
  platform::FileSent sendFile(const platform::FileReader& file, std::uint64_t offset, std::uint64_t length);

  bool started() const { return status_ != 0; }
  // The status sent, 0 before the answer started.
  int status() const { return status_; }
  bool isHead() const { return head_; }

  // Called by the server after the handler: sends an empty 200 when nothing was sent, and tells
  // whether the connection may carry another request.
  bool finish();

 private:
  Status start(int status, std::string_view body);

  detail::Wire* wire_;
  Fields fields_;
  bool head_ = false;
  bool http10_ = false;
  bool keepAlive_ = false;
  int status_ = 0;
  bool bodyAllowed_ = false;
  bool broken_ = false;
  std::optional<std::uint64_t> remaining_;  // bytes still owed to a declared Content-Length
};

using Handler = std::function<void(Request&, Response&)>;

// The one form in which the program refuses a request: status, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", body message + "\n".
void errorReply(Response& res, int status, std::string_view message);

// The standard reason phrase of a status code ("Not Found"); "status code N" when unknown.
std::string statusText(int status);

}  // namespace tv::http
