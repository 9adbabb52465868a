// Deliveries: which phone each share code was sent to, the latest delivery of each book (which
// phone, and when), kept on disk so that it outlives the process, and how far the latest send
// has come ("2 of 3 received").
//
// The latest deliveries are the file deliveries.json beside the library ({"deliveries":
// {PAIRID: {"phone": .., "at": ..}}}), read when the Deliveries are made and replaced whole, as
// every record is (writeFileAtomic), after each delivery notice. A file that cannot be read
// counts as no deliveries (the fault is logged); a write that fails keeps the delivery in
// memory and is logged.
//
// Threads: any. mu_ guards the tables; its count of holds tells the state document that a
// delivery or a send may be new. fileMu_ guards the file: it is held across the copy of the
// table made for a write (mu_ taken inside it) and the write itself, so that the file's writes
// come in the order of the changes. Neither is held with any other lock (the library's is
// taken before them, and released, to check a delivered book).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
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

  // The latest send: its number (1 for the process's first), the phone ("" for the address
  // typed on the phone), how many books the phone can fetch (the offered ones that were synced,
  // each once) and how many of them it has reported as received.
  struct Send {
    std::uint64_t number = 0;
    std::string phone;
    std::size_t books = 0;
    std::size_t received = 0;
  };

  // Reads the deliveries kept in file (a missing file is none).
  Deliveries(const Library& lib, std::filesystem::path file);
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;

  // A new send: the phone the share code went to ("" for the address typed on the phone) and
  // the pair ids offered under it. It becomes the latest send, with the next number.
  void offered(const std::string& code, const std::string& phone, const std::vector<std::string>& pairIds)
      EXCLUDES(mu_);
  // The delivery notice of a phone under such a code, stamped now, and written to the file. A
  // notice for a pair the library does not hold is ignored, so a phone cannot make the table
  // grow.
  void delivered(const std::string& code, const std::string& pairId) EXCLUDES(mu_, fileMu_);
  // A removed book's delivery goes, from the table and the file, so that the same files added
  // again (the same pair id) do not show it. Nothing is written when it had none.
  void forget(const std::string& pairId) EXCLUDES(mu_, fileMu_);
  // The latest delivery of each of pairIds (nullopt where there is none); counts no change.
  std::vector<std::optional<Delivery>> of(const std::vector<std::string>& pairIds) const EXCLUDES(mu_);
  // The latest send, if there was one since the process started; counts no change.
  std::optional<Send> latestSend() const EXCLUDES(mu_);
  // Holds so far that may have changed a delivery or the latest send.
  std::uint64_t changes() const EXCLUDES(mu_);

  // The file's text for a table of deliveries, and the table read from such a text.
  static std::string encode(const std::unordered_map<std::string, Delivery>& deliveries);
  static Result<std::unordered_map<std::string, Delivery>> decode(std::string_view json);

 private:
  struct Offer {
    std::uint64_t number = 0;
    std::string phone;
  };

  const Library& lib_;
  const std::filesystem::path file_;
  mutable CountedMutex mu_;
  Mutex fileMu_;  // guards the writes of file_; taken before mu_
  std::unordered_map<std::string, Offer> offeredTo_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Delivery> deliveries_ GUARDED_BY(mu_);
  std::uint64_t sends_ GUARDED_BY(mu_) = 0;
  // The latest send's books the phone can fetch, and those it reported.
  std::set<std::string> sendBooks_ GUARDED_BY(mu_);
  std::set<std::string> sendReceived_ GUARDED_BY(mu_);
  std::string sendPhone_ GUARDED_BY(mu_);
};

}  // namespace tv
