#include "app/share_address.h"

#include "share/local_ip.h"
#include "share/sharer.h"

namespace tv {

std::string ShareAddress::get() const {
  const auto now = std::chrono::steady_clock::now();
  {
    MutexLock lock(mu_);
    if (at_ && now - *at_ < std::chrono::seconds(1)) return address_;
  }
  std::string address = bestLocalIp() + ":" + std::to_string(sharer_->port());
  MutexLock lock(mu_);
  address_ = address;
  at_ = now;
  return address;
}

}  // namespace tv
