// The state document that the control page polls every 2 seconds.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/error_words.h"
#include "platform/system.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

namespace {

// "line": the syncs under way as one line, while any runs or waits: "syncing", the count of the
// running one among those begun since the line was last empty (0 while none runs, as while the
// engine is missing), "of", that count with the books waiting, and "secondsLeft", the rest of
// the running book and the whole length of the waiting ones at the running sync's speed. Until
// that speed is measured (early in a run) the speed of the last sync measured since start-up
// stands in: the engine and the PC are the same for every book. With no speed measured at all
// since start-up, "secondsLeft" is left out.
void writeSyncLine(JsonWriter& w, const std::vector<Book>& books, const std::vector<std::optional<JobStatus>>& statuses,
                   const SyncControl::View& syncs) {
  std::size_t waiting = 0;
  double audioLeft = 0;  // seconds of audio still to be heard
  for (std::size_t i = 0; i < books.size(); ++i) {
    if (syncs.places[i] != 0) {
      ++waiting;
      audioLeft += books[i].durationSec;
    } else if (books[i].pairId == syncs.running) {
      const bool heard = statuses[i] && statuses[i]->state == JobState::kTranscribing;
      audioLeft += books[i].durationSec * (1 - (heard ? statuses[i]->progress : 0));
    }
  }
  const std::size_t syncing = syncs.running.empty() ? 0 : syncs.begun;
  if (syncing + waiting == 0) return;
  w.key("line").beginObject();
  w.key("syncing").integer(static_cast<std::int64_t>(syncing));
  w.key("of").integer(static_cast<std::int64_t>(syncing + waiting));
  if (syncs.speed > 0) w.key("secondsLeft").number(std::round(audioLeft / syncs.speed));
  w.endObject();
}

}  // namespace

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
  std::map<std::string, std::uint64_t> intakeTickets;  // the batches waiting in line
  SyncControl::View syncs;
  // A pair is filed before its sync is queued and its batch ends: when the library is unchanged
  // after the parts were read, every book they show is in the copy. Otherwise it is read once
  // more, so that a book just added shows with its record and its batch's outcome.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t copied = lib_->generation();
    books = lib_->list();
    std::vector<std::string> pairIds;
    pairIds.reserve(books.size());
    for (const Book& book : books) pairIds.push_back(book.pairId);
    syncs = books_.syncs().view(pairIds);
    board = std::move(syncs.board);
    // After the board: a preparation that ends meanwhile shows both its record and its
    // outcome, never neither.
    outcomes = intake_.batches().outcomes();
    intakeTickets = intake_.batches().waiting();
    if (lib_->generation() == copied) break;
  }
  std::vector<std::string> pairIds;
  for (const Book& book : books) pairIds.push_back(book.pairId);
  const std::vector<std::optional<Deliveries::Delivery>> deliveries = deliveries_.of(pairIds);
  const std::vector<std::optional<JobStatus>> readAlouds = readAlouds_.view(pairIds);
  const std::vector<std::optional<JobStatus>>& statuses = board.books;
  const std::optional<JobStatus>& engineJob = board.engine;
  const std::vector<std::pair<std::string, JobStatus>>& preparing = board.intake;
  // One line for both kinds of work, in the order the worker will take them.
  std::vector<std::uint64_t> tickets = syncs.tickets;
  for (const auto& [batch, job] : preparing) {
    const auto it = intakeTickets.find(batch);
    tickets.push_back(it == intakeTickets.end() ? 0 : it->second);
  }
  places = linePlaces(tickets);

  JsonWriter w;
  w.beginObject();
  w.key("address").string(sources.address);
  w.key("books").beginArray();
  for (std::size_t i = 0; i < books.size(); ++i) {
    w.beginObject();
    writeBookFields(w, books[i]);
    if (const std::string hint = syncWords(books[i].error); !hint.empty()) w.key("errorHint").string(hint);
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
  writeSyncLine(w, books, statuses, syncs);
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
  for (std::size_t i = 0; i < preparing.size(); ++i) {
    writeJobStatus(w, preparing[i].second, preparing[i].first, places[books.size() + i]);
  }
  w.endArray();
  if (const auto send = deliveries_.latestSend()) {
    w.key("send").beginObject();
    w.key("books").number(static_cast<double>(send->books));
    w.key("number").number(static_cast<double>(send->number));
    w.key("phone").string(send->phone);
    w.key("received").number(static_cast<double>(send->received));
    w.endObject();
  }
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
