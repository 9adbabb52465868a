#include "app/state_cache.h"

#include <chrono>

#include "platform/digest.h"

namespace tv {

namespace {

std::string randomToken() {
  if (auto hex = randomHex(8)) return std::move(*hex);
  // Without random bytes the start time still tells two runs apart.
  return std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace

StateCache::StateCache() : token_(randomToken()) {}

StateCache::Answer StateCache::get(const Sources& now, const Build& build) {
  MutexLock lock(mu_);
  for (;;) {
    if (current_ && current_->sources == now) return current_->answer;
    if (!building_) break;
    built_.wait(lock);
  }
  building_ = true;
  lock.unlock();

  std::shared_ptr<const std::string> body;
  try {
    body = std::make_shared<const std::string>(build(now));
  } catch (...) {
    lock.lock();
    building_ = false;
    built_.notify_all();
    throw;
  }

  lock.lock();
  building_ = false;
  current_ = Entry{now, Answer{"\"" + token_ + "-" + std::to_string(++number_) + "\"", std::move(body)}};
  built_.notify_all();
  return current_->answer;
}

}  // namespace tv
