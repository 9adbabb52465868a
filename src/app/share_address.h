// ShareAddress: the address phones reach the computer at ("IP:PORT" of the share server), as
// the state document shows it, looked up again at most once a second: the lookup asks the
// system for a route and perhaps its interfaces, which costs several times the rest of a poll
// that finds nothing changed.
//
// Threads: any. mu_ guards the last address and the time of its lookup, and is never held with
// another lock, nor during the lookup.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace tv {

class Sharer;

class ShareAddress {
 public:
  explicit ShareAddress(std::shared_ptr<Sharer> sharer) : sharer_(std::move(sharer)) {}
  ShareAddress(const ShareAddress&) = delete;
  ShareAddress& operator=(const ShareAddress&) = delete;

  // The address, looked up when the last lookup is a second old or more.
  std::string get() const EXCLUDES(mu_);

 private:
  const std::shared_ptr<Sharer> sharer_;
  mutable Mutex mu_;
  mutable std::string address_ GUARDED_BY(mu_);
  mutable std::optional<std::chrono::steady_clock::time_point> at_ GUARDED_BY(mu_);
};

}  // namespace tv
