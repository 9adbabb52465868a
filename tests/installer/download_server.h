// A local stand-in for the hosts the engine is downloaded from: files served on 127.0.0.1
// under paths the test chooses, with redirects, error statuses, answers cut short and answers
// held half-way until the test lets them go. Counts the requests per path and keeps the
// headers of the last one. Tests only; run inside the private network namespace.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/support.h"

namespace tv::test {

// Holds answers half-way until opened; opens itself when destroyed, so declare it after the
// server (it must open before the server waits for its connections to end).
class Gate {
 public:
  Gate() : future_(promise_.get_future().share()) {}
  ~Gate() { open(); }
  void open() {
    std::call_once(opened_, [this] { promise_.set_value(); });
  }
  std::shared_future<void> future() const { return future_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
  std::once_flag opened_;
};

struct Served {
  int status = 200;
  std::string body{};
  std::string location{};                  // sent as Location when set (with a 3xx status)
  bool cutShort = false;                   // declares the whole length, sends half, closes
  std::shared_future<void> holdHalfway{};  // sends half, waits for it, then the rest
};

class DownloadServer {
 public:
  DownloadServer() : server_([this](http::Request& req, http::Response& res) { answer(req, res); }) {}

  void put(const std::string& path, Served s) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(s);
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  int hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int totalHits() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [path, count] : hits_) n += count;
    return n;
  }
  std::vector<std::pair<std::string, std::string>> lastHeaders() const {
    std::lock_guard lock(mu_);
    return lastHeaders_;
  }

 private:
  void answer(http::Request& req, http::Response& res) {
    Served s;
    {
      std::lock_guard lock(mu_);
      const std::string path(req.path());
      ++hits_[path];
      lastHeaders_ = req.headers().all();
      auto it = files_.find(path);
      if (it == files_.end()) {
        res.send(404, "404 page not found\n");
        return;
      }
      s = it->second;
    }
    if (!s.location.empty()) res.setHeader("Location", s.location);
    if (!s.cutShort && !s.holdHalfway.valid()) {
      res.send(s.status, s.body);
      return;
    }
    const std::string_view body(s.body);
    res.setHeader("Content-Length", std::to_string(body.size()));
    if (!res.writeHeader(s.status)) return;
    if (!res.write(body.substr(0, body.size() / 2))) return;
    if (s.cutShort) return;
    s.holdHalfway.wait();
    (void)res.write(body.substr(body.size() / 2));
  }

  mutable std::mutex mu_;  // guards files_, hits_ and lastHeaders_
  std::map<std::string, Served> files_;
  std::map<std::string, int> hits_;
  std::vector<std::pair<std::string, std::string>> lastHeaders_;
  http::test::TestServer server_;  // last: stopped before the maps go
};

}  // namespace tv::test
