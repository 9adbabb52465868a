/*
 * Turns patterns into lists of segments once, then tests each request against all of them. A
 * request's path is first compared with its clean form, then split and only afterwards decoded,
 * and one pass over the routes both finds the best match and gathers the methods for a possible
 * 405. The winner's parameters are put into the request just before its handler runs.
 */
#include "http/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "http/url.h"

namespace tv::http {
namespace {

[[noreturn]] void badPattern(std::string_view pattern, const char* why) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "http: bad route pattern \"%.*s\": %s\n", static_cast<int>(pattern.size()), pattern.data(), why);
  std::abort();
}

// "/" gives one empty segment, "/a/" gives "a" and "".
std::vector<std::string_view> splitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return splitAtSlashes(path);
}

// Works character by character on the input, so the "&" of an entity it has just written is not
// escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void redirect(Request& req, Response& res, const std::string& cleaned) {
  std::string location = cleaned;
  // The query goes on in its raw form; decoding it here could change what the client's next
  // request means.
  if (!req.rawQuery().empty()) location.append("?").append(req.rawQuery());
  res.setHeader("Location", location);
  std::string body;
  if (req.method() == "GET" || req.method() == "HEAD") {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  res.send(301, body);
}

}  // namespace

void Router::add(std::string_view pattern, Handler handler) {
  Route route;
  std::string_view path = pattern;
  // Without a blank the method stays empty, which operator() takes as a match for every method.
  if (const std::size_t blank = pattern.find(' '); blank != std::string_view::npos) {
    route.method = std::string(pattern.substr(0, blank));
    path = pattern.substr(blank + 1);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  }
  if (path.empty() || path.front() != '/') badPattern(pattern, "the path must start with \"/\"");
  path.remove_prefix(1);
  // The final slash becomes the prefix flag and is cut off, or it would yield an empty segment
  // below. "/files/" leaves the one segment "files"; "/" leaves none and so matches every path.
  if (path.empty() || path.back() == '/') {
    route.prefix = true;
    if (!path.empty()) path.remove_suffix(1);
  }
  if (!path.empty()) {
    // The segments are views into this string, so it needs a name to outlive the loop. The slash
    // put back is the one splitPath strips; without it, "//a" would lose its empty segment and
    // pass as "/a".
    const std::string rooted = "/" + std::string(path);
    for (const std::string_view seg : splitPath(rooted)) {
      if (seg.empty()) badPattern(pattern, "empty segment");
      Segment s;
      if (seg.front() == '{' && seg.back() == '}') {
        if (seg.size() == 2) badPattern(pattern, "a wildcard needs a name");
        s.wildcard = true;
        s.text = std::string(seg.substr(1, seg.size() - 2));
      } else {
        s.text = std::string(seg);
      }
      route.segments.push_back(std::move(s));
    }
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

void Router::operator()(Request& req, Response& res) const {
  const std::string_view method = req.method();
  if (method != "CONNECT") {
    const std::string cleaned = cleanPath(req.path());
    if (cleaned != req.path()) {
      redirect(req, res, cleaned);
      return;
    }
  }

  const std::vector<std::string_view> segs = splitPath(req.path());
  std::vector<std::string> decoded;
  decoded.reserve(segs.size());
  for (const std::string_view seg : segs) decoded.push_back(percentDecode(seg).value_or(std::string(seg)));

  // The specificity of a route matching this path: per segment 2 for a literal, 1 for a
  // wildcard, 0 where a "/"-ended route's tail begins; compared position by position.
  auto rank = [](const Route& r) {
    // "/a/b" gives {2, 2}, "/a/{x}" gives {2, 1} and "/a/" gives {2, 0}; vectors compare from the
    // left, so an earlier literal outweighs whatever follows it.
    std::vector<int> key;
    for (const Segment& s : r.segments) key.push_back(s.wildcard ? 1 : 2);
    if (r.prefix) key.push_back(0);
    return key;
  };
  auto pathMatches = [&](const Route& r) {
    const std::size_t n = r.segments.size();
    // A prefix route needs at least one segment more than its own: "/a/" takes the request "/a/",
    // split into "a" and "", but not "/a".
    if (r.prefix ? segs.size() <= n : segs.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const Segment& s = r.segments[i];
      // Literals are compared with the decoded segment, so "/%61" reaches a route for "/a".
      if (s.wildcard ? segs[i].empty() : decoded[i] != s.text) return false;
    }
    return true;
  };

  const Route* best = nullptr;
  std::vector<int> bestRank;
  int bestMethod = -1;
  // A set, so that methods named by several routes appear once and come out sorted.
  std::set<std::string> allowed;
  bool anyPath = false;
  for (const Route& r : routes_) {
    if (!pathMatches(r)) continue;
    anyPath = true;
    int methodScore = -1;
    if (r.method.empty()) methodScore = 0;
    else if (r.method == method) methodScore = 2;
    else if (r.method == "GET" && method == "HEAD") methodScore = 1;
    // Done before routes of the wrong method are skipped, as those are the ones a 405 has to name.
    if (!r.method.empty()) {
      allowed.insert(r.method);
      if (r.method == "GET") allowed.insert("HEAD");
    }
    if (methodScore < 0) continue;
    std::vector<int> key = rank(r);
    // The path decides before the method: for a GET of "/a/b", a route "/a/b" without a method
    // beats "GET /a/{x}". On a full tie the route added first stays, as both comparisons are
    // strict.
    if (!best || key > bestRank || (key == bestRank && methodScore > bestMethod)) {
      best = &r;
      bestRank = std::move(key);
      bestMethod = methodScore;
    }
  }

  if (best) {
    // Parameters are set for the winner alone, so losing candidates leave no names behind. Index i
    // is valid in decoded because a match has at least as many request segments as route segments.
    for (std::size_t i = 0; i < best->segments.size(); ++i) {
      if (best->segments[i].wildcard) req.setParam(best->segments[i].text, decoded[i]);
    }
    best->handler(req, res);
    return;
  }
  // A matching route without a method would have become best, so all the matches here name one and
  // Allow is not empty; GET and POST routes give "GET, HEAD, POST".
  if (anyPath) {
    std::string allow;
    for (const std::string& m : allowed) allow.append(allow.empty() ? "" : ", ").append(m);
    res.setHeader("Allow", allow);
    errorReply(res, 405, "Method Not Allowed");
    return;
  }
  errorReply(res, 404, "404 page not found");
}

}  // namespace tv::http
