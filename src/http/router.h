// The router of the control API: method-and-path patterns mapped to handlers.
//
// A pattern is an optional method and a path: "GET /", "POST /api/books/{id}/retry". A path
// ending in "/" matches every path below it ("/" takes every path no other pattern takes); any
// other path matches exactly. "{name}" matches one non-empty segment, given to the handler
// percent-decoded as req.param("name"); matching runs on the escaped path, segment by segment,
// so "%2F" stays inside its segment. When several patterns match, the most specific wins: a
// literal segment beats "{name}", an exact path beats a "/"-ended one, a pattern naming the
// method beats one without. A "GET" pattern also takes "HEAD" (the Response drops the body).
//
// Before matching, a path that is not in clean form ("//", "." or ".." segments) is answered
// with 301 to its clean form, query kept, for every method but CONNECT. A path that some
// pattern matches under other methods only gets 405 "Method Not Allowed" with Allow naming
// those methods (sorted, joined by ", "); a path nothing matches gets 404 "404 page not found".
//
// Threads: build the router on one thread with add, then share it: operator() only reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace tv::http {

class Router {
 public:
  // A malformed pattern (no path, a path not starting with "/", an empty "{}") is a
  // programming error: the process stops with a message on standard error.
  void add(std::string_view pattern, Handler handler);

  void operator()(Request& req, Response& res) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool wildcard = false;
  };
  struct Route {
    std::string method;  // empty: every method
    std::vector<Segment> segments;
    bool prefix = false;  // the path ended in "/": matches everything below it
    Handler handler;
  };

  std::vector<Route> routes_;
};

}  // namespace tv::http
