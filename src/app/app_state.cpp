// The state document that the control page polls every 2 seconds.
#include <algorithm>

#include "app/app.h"
#include "platform/system.h"
#include "share/local_ip.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

// The place in line of each waiting book (1 is the next to run), in the order its sync was
// queued; 0 for the others. A book stopped while it waits has left the line.
std::vector<std::size_t> App::placesInLine(const std::vector<Book>& books,
                                           const std::vector<std::optional<JobStatus>>& statuses) const {
  std::vector<std::pair<std::uint64_t, std::size_t>> waiting;  // (when queued, index in books)
  for (std::size_t i = 0; i < books.size(); ++i) {
    if (!statuses[i] || statuses[i]->state != "waiting" || stopped_.contains(books[i].pairId)) continue;
    if (auto q = queued_.find(books[i].pairId); q != queued_.end()) waiting.emplace_back(q->second, i);
  }
  std::sort(waiting.begin(), waiting.end());
  std::vector<std::size_t> places(books.size(), 0);
  for (std::size_t n = 0; n < waiting.size(); ++n) places[waiting[n].second] = n + 1;
  return places;
}

// The library is copied before the application lock is taken: the library lock is held across
// a record's disk write, and waiting for it under the application lock would hold up the
// worker's progress reports and every handler behind that write. What the document shows of
// the board is then copied under the application lock, and the library copy is taken again
// there only when the library changed in between (a pair filed and its sync queued meanwhile
// must not show as an intake job). The JSON is written after the lock is released, so that
// pollers and the worker's progress reports do not queue behind it. The phones, the address
// and the computer's name need no application lock.
std::string App::buildStateDocument(const StateCache::Sources& sources) const {
  std::optional<JobStatus> engineJob;
  std::vector<std::pair<std::string, JobStatus>> preparing;
  const std::uint64_t copied = lib_->generation();
  std::vector<Book> books = lib_->list();
  std::vector<std::optional<JobStatus>> statuses;
  std::vector<std::optional<Delivery>> deliveries;
  std::vector<std::size_t> places;  // 0 for a book not waiting in line
  std::map<std::string, std::string> outcomes;
  {
    CountedMutex::QuietLock lock(mu_);  // a poll changes nothing
    if (lib_->generation() != copied) books = lib_->list();
    std::unordered_set<std::string_view> pairIds;
    for (const Book& book : books) pairIds.insert(book.pairId);
    engineJob = engineJob_;
    for (const auto& [key, job] : jobs_) {
      if (!pairIds.contains(key)) preparing.emplace_back(key, job);
    }
    statuses.reserve(books.size());
    deliveries.reserve(books.size());
    for (const Book& book : books) {
      auto it = jobs_.find(book.pairId);
      statuses.push_back(it == jobs_.end() ? std::nullopt : std::optional<JobStatus>(it->second));
      auto d = deliveries_.find(book.pairId);
      deliveries.push_back(d == deliveries_.end() ? std::nullopt : std::optional<Delivery>(d->second));
    }
    places = placesInLine(books, statuses);
    outcomes = outcomes_;
  }

  JsonWriter w;
  w.beginObject();
  w.key("address").string(sources.address);
  w.key("books").beginArray();
  for (std::size_t i = 0; i < books.size(); ++i) {
    w.beginObject();
    writeBookFields(w, books[i]);
    if (statuses[i]) {
      w.key("status");
      writeJobStatus(w, *statuses[i]);
    }
    if (deliveries[i]) {
      w.key("delivered").beginObject();
      w.key("phone").string(deliveries[i]->phone);
      w.key("at").string(formatRfc3339(deliveries[i]->at));
      w.endObject();
    }
    if (places[i] != 0) w.key("place").number(static_cast<double>(places[i]));
    w.endObject();
  }
  w.endArray();
  w.key("computer").string(sharer_->computer());
  w.key("engine").beginObject().key("job");
  if (engineJob) {
    writeJobStatus(w, *engineJob);
  } else {
    w.null();
  }
  w.key("ready").boolean(sources.engineReady).endObject();
  w.key("outcomes").beginObject();
  for (const auto& [batch, outcome] : outcomes) w.key(batch).string(outcome);
  w.endObject();
  w.key("phones").beginArray();
  for (const Phone& phone : phones_->list()) {
    w.beginObject().key("name").string(phone.name).key("address").string(phone.host).endObject();
  }
  w.endArray();
  w.key("platform").string(platform::systemName());
  w.key("preparing").beginArray();
  for (const auto& [batch, job] : preparing) writeJobStatus(w, job, batch);
  w.endArray();
  w.endObject();
  return w.take();
}

std::string App::shareAddress() const {
  const auto now = std::chrono::steady_clock::now();
  {
    MutexLock lock(addressMu_);
    if (addressAt_ && now - *addressAt_ < std::chrono::seconds(1)) return address_;
  }
  std::string address = bestLocalIp() + ":" + std::to_string(sharer_->port());
  MutexLock lock(addressMu_);
  address_ = address;
  addressAt_ = now;
  return address;
}

// The change counts are read first, so the document written after them is never older.
StateCache::Sources App::stateSources() const {
  StateCache::Sources s;
  Engine engine;
  {
    CountedMutex::QuietLock lock(mu_);
    s.board = mu_.holds();
    engine = engine_;
  }
  s.library = lib_->generation();
  s.phones = phones_->generation();
  // Neither has a change to count: the network and the engine's files change under us.
  s.address = shareAddress();
  s.engineReady = engine.ready();
  return s;
}

StateCache::Answer App::stateAnswer() const {
  return stateCache_.get(stateSources(), [this](const StateCache::Sources& sources) {
    std::string body = buildStateDocument(sources);
    body.push_back('\n');
    return body;
  });
}

std::string App::stateDocument() const {
  const StateCache::Answer answer = stateAnswer();
  return answer.body->substr(0, answer.body->size() - 1);
}

}  // namespace tv
