// The control API as one request handler: the guard that admits only requests addressed to
// this machine and not sent by a foreign web page, around the router with every route.
// Handlers run concurrently, each on its connection's thread.
#pragma once

#include <string_view>

#include "http/message.h"

namespace tv {

class App;

// The whole control API, bound to app (which must outlive it).
http::Handler routes(App& app);

// Answers 403 "forbidden" unless the Host header names 127.0.0.1 or localhost with a port and
// any non-empty Origin is exactly "http://" + Host.
http::Handler guardLocal(http::Handler next);
bool localRequest(std::string_view hostHeader, std::string_view origin);

}  // namespace tv
