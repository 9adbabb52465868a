#include "app/deliveries.h"

#include "platform/local_time.h"

namespace tv {

void Deliveries::offered(const std::string& code, const std::string& phone) {
  MutexLock lock(mu_);
  offeredTo_.insert_or_assign(code, phone);
}

void Deliveries::delivered(const std::string& code, const std::string& pairId) {
  if (!lib_.get(pairId)) return;
  Time at = platform::localTimeNow();
  at.offset = 0;
  MutexLock lock(mu_);
  auto it = offeredTo_.find(code);
  deliveries_.insert_or_assign(pairId, Delivery{it == offeredTo_.end() ? "" : it->second, at});
}

std::vector<std::optional<Deliveries::Delivery>> Deliveries::of(const std::vector<std::string>& pairIds) const {
  std::vector<std::optional<Delivery>> out;
  out.reserve(pairIds.size());
  CountedMutex::QuietLock lock(mu_);  // a poll changes nothing
  for (const std::string& pairId : pairIds) {
    auto d = deliveries_.find(pairId);
    out.push_back(d == deliveries_.end() ? std::nullopt : std::optional<Delivery>(d->second));
  }
  return out;
}

std::uint64_t Deliveries::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

}  // namespace tv
