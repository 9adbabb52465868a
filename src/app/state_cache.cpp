#include "app/state_cache.h"

#include <chrono>
#include <cstdint>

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

std::string StateCache::tagOf(std::uint64_t n) const { return "\"" + token_ + "-" + std::to_string(n) + "\""; }

std::optional<std::uint64_t> StateCache::numberOf(std::string_view tag) const {
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  if (tag.size() <= token_.size() + 1 || !tag.starts_with(token_) || tag[token_.size()] != '-') return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : tag.substr(token_.size() + 1)) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

StateCache::Answer StateCache::get(const Sources& now, const Build& build) {
  return get(now, NumberedBuild([&build](const Sources& sources, std::uint64_t) {
               return std::make_shared<const SharedText>(build(sources));
             }));
}

StateCache::Answer StateCache::get(const Sources& now, const NumberedBuild& build) {
  MutexLock lock(mu_);
  for (;;) {
    if (current_ && current_->sources == now) return current_->answer;
    if (!building_) break;
    built_.wait(lock);
  }
  building_ = true;
  const std::uint64_t number = number_ + 1;
  lock.unlock();

  std::shared_ptr<const SharedText> body;
  try {
    body = build(now, number);
  } catch (...) {
    lock.lock();
    building_ = false;
    built_.notify_all();
    throw;
  }

  lock.lock();
  building_ = false;
  number_ = number;
  current_ = Entry{now, Answer{tagOf(number), std::move(body), number}};
  built_.notify_all();
  return current_->answer;
}

}  // namespace tv
