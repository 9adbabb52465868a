// The control API as one request handler: the guard that admits only requests addressed to
// this machine and not sent by a foreign web page, around the router with every route.
// Handlers run concurrently, each on its connection's thread.
#pragma once

#include <string_view>

#include "http/message.h"

namespace tv {

class App;

// The whole control API, bound to app (which must outlive it). "GET /api/log" answers the
// process-wide log (base/log.h) as text, the old file first; empty when no log is set.
http::Handler routes(App& app);

// Answers 403 "forbidden" with "Connection: close" unless localRequest admits the request.
// Every answer through it carries "X-Frame-Options: DENY" and a Content-Security-Policy with
// "frame-ancestors 'none'", so no other page can frame the control page, and
// "X-Content-Type-Options: nosniff" and "Referrer-Policy: no-referrer".
http::Handler guardLocal(http::Handler next);
// Whether the Host header names 127.0.0.1 or localhost with a port of digits, there is at most
// one Origin and a non-empty one is exactly "http://" + Host, and an absolute-form target
// ("http://...") names an authority without user information that passes the same test.
bool localRequest(const http::Request& req);
bool localRequest(std::string_view hostHeader, std::string_view origin);

}  // namespace tv
