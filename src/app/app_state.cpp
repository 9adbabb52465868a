// The state document that the control page polls every 2 seconds.
#include <algorithm>

#include "app/app.h"
#include "platform/system.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

// The library is copied first, without any lock of ours held: the library lock is held across a
// record's disk write, and waiting for it under one of ours would hold up the worker's progress
// reports and every handler behind that write. What the document shows of the board and the
// places in line is then copied in one step (SyncControl::view), the deliveries and the
// outcomes each in one step of their own. The JSON is written after every lock is released, so
// that pollers and the worker's progress reports do not queue behind it.
std::string App::buildStateDocument(const StateCache::Sources& sources) const {
  std::vector<Book> books;
  JobBoard::View board;
  std::vector<std::size_t> places;  // 0 for a book not waiting in line
  std::map<std::string, std::string> outcomes;
  // A pair is filed before its sync is queued and its batch ends: when the library is unchanged
  // after the parts were read, every book they show is in the copy. Otherwise it is read once
  // more, so that a book just added shows with its record and its batch's outcome.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t copied = lib_->generation();
    books = lib_->list();
    std::vector<std::string> pairIds;
    pairIds.reserve(books.size());
    for (const Book& book : books) pairIds.push_back(book.pairId);
    SyncControl::View syncs = books_.syncs().view(pairIds);
    board = std::move(syncs.board);
    places = std::move(syncs.places);
    // After the board: a preparation that ends meanwhile shows both its record and its
    // outcome, never neither.
    outcomes = intake_.batches().outcomes();
    if (lib_->generation() == copied) break;
  }
  std::vector<std::string> pairIds;
  for (const Book& book : books) pairIds.push_back(book.pairId);
  const std::vector<std::optional<Deliveries::Delivery>> deliveries = deliveries_.of(pairIds);
  const std::vector<std::optional<JobStatus>> readAlouds = readAlouds_.view(pairIds);
  const std::vector<std::optional<JobStatus>>& statuses = board.books;
  const std::optional<JobStatus>& engineJob = board.engine;
  const std::vector<std::pair<std::string, JobStatus>>& preparing = board.intake;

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
    if (readAlouds[i]) {
      w.key("readAloudJob");
      writeJobStatus(w, *readAlouds[i]);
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

// The change counts are read first, so the document written after them is never older.
StateCache::Sources App::stateSources() const {
  StateCache::Sources s;
  s.board = installation_.changes() + books_.syncs().changes() + deliveries_.changes() + intake_.batches().changes() +
            readAlouds_.changes();
  const Engine engine = installation_.engine();
  s.library = lib_->generation();
  s.phones = phones_->generation();
  // Neither has a change to count: the network and the engine's files change under us.
  s.address = address_.get();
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
