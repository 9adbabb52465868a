// The state document that the control page polls every 2 seconds.
#include "app/app.h"
#include "share/local_ip.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

// Everything the document shows of the board and the library is copied under the application
// lock (which takes the library lock inside it, in that order); the JSON is written after the
// lock is released, so that pollers and the worker's progress reports do not queue behind it.
// The phones, the address and the computer's name need no application lock.
std::string App::buildStateDocument(const StateCache::Sources& sources) const {
  std::optional<JobStatus> engineJob;
  std::vector<JobStatus> preparing;
  std::vector<Book> books;
  std::vector<std::optional<JobStatus>> statuses;
  {
    std::lock_guard lock(mu_);
    engineJob = engineJob_;
    for (const auto& [key, job] : jobs_) {
      if (!lib_->Get(key)) preparing.push_back(job);
    }
    books = lib_->List();
    statuses.reserve(books.size());
    for (const Book& book : books) {
      auto it = jobs_.find(book.pairId);
      statuses.push_back(it == jobs_.end() ? std::nullopt : std::optional<JobStatus>(it->second));
    }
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
  w.key("phones").beginArray();
  for (const Phone& phone : phones_->List()) w.beginObject().key("name").string(phone.name).endObject();
  w.endArray();
  w.key("preparing").beginArray();
  for (const JobStatus& job : preparing) writeJobStatus(w, job);
  w.endArray();
  w.endObject();
  return w.take();
}

std::string App::shareAddress() const {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(addressMu_);
    if (addressAt_ && now - *addressAt_ < std::chrono::seconds(1)) return address_;
  }
  std::string address = BestLocalIP() + ":" + std::to_string(sharer_->port());
  std::lock_guard lock(addressMu_);
  address_ = address;
  addressAt_ = now;
  return address;
}

// The change counters are read first, so the document written after them is never older.
StateCache::Sources App::stateSources() const {
  StateCache::Sources s;
  Engine engine;
  {
    std::lock_guard lock(mu_);
    s.board = board_;
    engine = engine_;
  }
  s.library = lib_->generation();
  s.phones = phones_->generation();
  // Neither has a change to count: the network and the engine's files change under us.
  s.address = shareAddress();
  s.engineReady = engine.Ready();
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
