// Deliveries: which phone each share code was sent to, and the latest delivery of each book
// (which phone, and when), shown in the state document until the process ends.
//
// Threads: any. mu_ guards both tables and is never held together with another lock of ours
// (the library's is taken before it, and released, to check a delivered book). Its count of
// holds tells the state document that a delivery may be new.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/counted_mutex.h"
#include "base/mutex.h"
#include "base/time.h"
#include "library/library.h"

namespace tv {

class Deliveries {
 public:
  // The latest delivery of a book: which phone ("" for a typed address) and when (UTC).
  struct Delivery {
    std::string phone;
    Time at;

    friend bool operator==(const Delivery&, const Delivery&) = default;
  };

  explicit Deliveries(const Library& lib) : lib_(lib) {}
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;

  // The phone a share code was sent to ("" for the address typed on the phone).
  void offered(const std::string& code, const std::string& phone) EXCLUDES(mu_);
  // The delivery notice of a phone under such a code, stamped now. A notice for a pair the
  // library does not hold is ignored, so a phone cannot make the table grow.
  void delivered(const std::string& code, const std::string& pairId) EXCLUDES(mu_);
  // The latest delivery of each of pairIds (nullopt where there is none); counts no change.
  std::vector<std::optional<Delivery>> of(const std::vector<std::string>& pairIds) const EXCLUDES(mu_);
  // Holds so far that may have changed a delivery.
  std::uint64_t changes() const EXCLUDES(mu_);

 private:
  const Library& lib_;
  mutable CountedMutex mu_;
  std::unordered_map<std::string, std::string> offeredTo_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Delivery> deliveries_ GUARDED_BY(mu_);
};

}  // namespace tv
