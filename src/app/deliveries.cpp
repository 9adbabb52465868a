/*
 * Keeps the latest delivery of each book, loaded once at construction and written back after
 * changes, and the progress of the newest send, which lives in memory only. An offer registers its
 * code and resets the progress; a later notice looks the code up to learn the phone, and moves the
 * progress only if that code is the newest. The offer therefore has to come before the phone's
 * first notice. Writers hold the file lock around the table lock, while readers take the quiet
 * lock so that polling doesn't look like a change.
 */
#include "app/deliveries.h"

#include <map>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/paths.h"
#include "log/log.h"
#include "platform/file_writer.h"
#include "platform/local_time.h"

namespace tv {

namespace {

// A file of deliveries holds one entry per book of the library: far below this.
constexpr std::size_t kMaxFileBytes = 16 << 20;

}  // namespace

std::string Deliveries::encode(const std::unordered_map<std::string, Delivery>& deliveries) {
  // An unordered_map has no fixed order; sorting by pair id gives equal tables the same text.
  const std::map<std::string, Delivery> sorted(deliveries.begin(), deliveries.end());
  JsonWriter w(2);
  w.beginObject().key("deliveries").beginObject();
  for (const auto& [pairId, d] : sorted) {
    w.key(pairId).beginObject().key("phone").string(d.phone).key("at").string(formatRfc3339(d.at)).endObject();
  }
  w.endObject().endObject();
  return w.take();
}

// All or nothing: one bad entry fails the whole table, while a missing or null "deliveries" is an
// empty one.
Result<std::unordered_map<std::string, Deliveries::Delivery>> Deliveries::decode(std::string_view json) {
  auto v = parseJson(json);
  if (!v) return fail(v.error());
  if (auto st = requireObject(*v); !st) return fail(st.error());
  std::unordered_map<std::string, Delivery> out;
  const Json* table = member(*v, "deliveries");
  if (!table || table->is_null()) return out;
  if (!table->is_object()) return fail("json: deliveries is not an object");
  for (const auto& [pairId, entry] : table->items()) {
    if (!entry.is_object()) return fail("json: the delivery of " + pairId + " is not an object");
    Delivery d;
    std::string at;
    if (auto st = readField(entry, "phone", d.phone); !st) return fail(st.error());
    if (auto st = readField(entry, "at", at); !st) return fail(st.error());
    auto t = parseRfc3339(at);
    if (!t) return fail("json: the delivery of " + pairId + " has no RFC 3339 time: " + at);
    d.at = *t;
    out.insert_or_assign(pairId, std::move(d));
  }
  return out;
}

Deliveries::Deliveries(const Library& lib, std::filesystem::path file) : lib_(lib), file_(std::move(file)) {
  std::error_code ec;
  // With ec given, a failed look also returns false, so it counts as a missing file and isn't
  // logged.
  if (!std::filesystem::exists(file_, ec)) return;
  auto text = readFile(file_, kMaxFileBytes);
  auto table = text ? decode(*text) : Result<std::unordered_map<std::string, Delivery>>(fail(text.error()));
  if (!table) {
    logError("the deliveries kept in " + pathToUtf8(file_) + " couldn't be read: " + table.error().text());
    return;
  }
  MutexLock lock(mu_);
  deliveries_ = std::move(*table);
}

void Deliveries::offered(const std::string& code, const std::string& phone, const std::vector<std::string>& pairIds) {
  // What the phone can fetch: the offered books that exist and are synced, each once.
  std::set<std::string> books;
  // The set drops repeats: offering a, a and an unsynced b leaves one book to receive.
  for (const std::string& pairId : pairIds) {
    if (auto b = lib_.get(pairId); b && b->synced()) books.insert(pairId);
  }
  MutexLock lock(mu_);
  // Earlier codes stay in the table, so a late notice under one of them still finds its phone.
  offeredTo_.insert_or_assign(code, Offer{++sends_, phone});
  sendBooks_ = std::move(books);
  sendReceived_.clear();
  sendPhone_ = phone;
}

void Deliveries::delivered(const std::string& code, const std::string& pairId) {
  if (!lib_.get(pairId)) return;
  Time at = platform::localTimeNow();
  at.offset = 0;
  MutexLock file(fileMu_);
  std::string text;
  {
    // This inner hold ends before the disk write, so polls don't wait for the disk.
    MutexLock lock(mu_);
    auto it = offeredTo_.find(code);
    // Codes aren't kept on disk: one from before a restart is unknown here, and its delivery is
    // stored with phone "".
    deliveries_.insert_or_assign(pairId, Delivery{it == offeredTo_.end() ? "" : it->second.phone, at});
    // With code A as send 1 and B as send 2, a notice under A updates the book's delivery but not
    // the progress. The set counts a repeated notice once, and received can't exceed books.
    if (it != offeredTo_.end() && it->second.number == sends_ && sendBooks_.contains(pairId)) {
      sendReceived_.insert(pairId);
    }
    text = encode(deliveries_);
  }
  // Each write carries the full table, so the next one that succeeds also saves what a failed one
  // missed.
  if (auto st = platform::writeFileAtomic(file_, text); !st) {
    logError("the latest deliveries couldn't be kept: " + st.error().text());
  }
}

void Deliveries::forget(const std::string& pairId) {
  MutexLock file(fileMu_);
  std::string text;
  {
    MutexLock lock(mu_);
    if (deliveries_.erase(pairId) == 0) return;
    text = encode(deliveries_);
  }
  if (auto st = platform::writeFileAtomic(file_, text); !st) {
    logError("the latest deliveries couldn't be kept: " + st.error().text());
  }
}

std::vector<std::optional<Deliveries::Delivery>> Deliveries::of(const std::vector<std::string>& pairIds) const {
  std::vector<std::optional<Delivery>> out;
  out.reserve(pairIds.size());
  CountedMutex::QuietLock lock(mu_);  // a poll changes nothing
  for (const std::string& pairId : pairIds) {
    auto d = deliveries_.find(pairId);
    // One result per id, in the order asked, so the caller can match them by position.
    out.push_back(d == deliveries_.end() ? std::nullopt : std::optional<Delivery>(d->second));
  }
  return out;
}

std::optional<Deliveries::Send> Deliveries::latestSend() const {
  CountedMutex::QuietLock lock(mu_);
  if (sends_ == 0) return std::nullopt;
  return Send{sends_, sendPhone_, sendBooks_.size(), sendReceived_.size()};
}

std::uint64_t Deliveries::changes() const {
  CountedMutex::QuietLock lock(mu_);
  return mu_.holds();
}

}  // namespace tv
