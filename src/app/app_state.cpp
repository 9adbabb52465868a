// The state document that the control page polls every 2 seconds.
#include <algorithm>
#include <cmath>
#include <string_view>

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
void writeSyncLine(JsonWriter& w, const std::vector<Library::Entry>& books,
                   const std::vector<std::optional<JobStatus>>& statuses, const SyncControl::View& syncs) {
  std::size_t waiting = 0;
  double audioLeft = 0;  // seconds of audio still to be heard
  for (std::size_t i = 0; i < books.size(); ++i) {
    const Book& book = *books[i].book;
    if (syncs.places[i] != 0) {
      ++waiting;
      audioLeft += book.durationSec;
    } else if (book.pairId == syncs.running) {
      const bool heard = statuses[i] && statuses[i]->state == JobState::kTranscribing;
      audioLeft += book.durationSec * (1 - (heard ? statuses[i]->progress : 0));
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

// The members of an object a writer wrote, without its braces: "a":1,"b":2.
std::string members(JsonWriter& w) {
  std::string text = w.take();
  return text.substr(1, text.size() - 2);
}

}  // namespace

// The library is listed first, without any lock of ours held: the library lock is held across
// a record's disk write, and waiting for it under one of ours would hold up the worker's
// progress reports and every handler behind that write. What the document shows of the board
// and the places in line is then copied in one step (SyncControl::view), the deliveries and
// the outcomes each in one step of their own. The JSON is written after every lock is
// released, so that pollers and the worker's progress reports do not queue behind it; the
// views of books that show what they showed last time are kept text (BookViews).
std::shared_ptr<const SharedText> App::buildStateDocument(const StateCache::Sources& sources,
                                                          std::uint64_t number) const {
  std::vector<Library::Entry> records;
  std::vector<std::string> pairIds;
  JobBoard::View board;
  std::vector<std::size_t> places;  // 0 for a book not waiting in line
  std::map<std::string, std::string> outcomes;
  std::map<std::string, std::uint64_t> intakeTickets;  // the batches waiting in line
  SyncControl::View syncs;
  // A pair is filed before its sync is queued and its batch ends: when the library is unchanged
  // after the parts were read, every book they show is in the listing. Otherwise it is listed
  // once more, so that a book just added shows with its record and its batch's outcome.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t listed = lib_->generation();
    records = lib_->entries();
    pairIds.clear();
    pairIds.reserve(records.size());
    for (const Library::Entry& record : records) pairIds.push_back(record.book->pairId);
    syncs = books_.syncs().view(pairIds);
    board = std::move(syncs.board);
    // After the board: a preparation that ends meanwhile shows both its record and its
    // outcome, never neither.
    outcomes = intake_.batches().outcomes();
    intakeTickets = intake_.batches().waiting();
    if (lib_->generation() == listed) break;
  }
  std::vector<std::optional<Deliveries::Delivery>> deliveries = deliveries_.of(pairIds);
  std::vector<std::uint64_t> readAloudTickets;
  std::vector<std::optional<JobStatus>> readAlouds = readAlouds_.view(pairIds, &readAloudTickets);
  const std::vector<std::pair<std::string, JobStatus>>& preparing = board.intake;
  // One line for every kind of work, in the order the worker will take them: the tickets of the
  // syncs, then of the preparations, then of the read-aloud makings.
  std::vector<std::uint64_t> tickets = syncs.tickets;
  for (const auto& [batch, job] : preparing) {
    const auto it = intakeTickets.find(batch);
    tickets.push_back(it == intakeTickets.end() ? 0 : it->second);
  }
  tickets.insert(tickets.end(), readAloudTickets.begin(), readAloudTickets.end());
  places = linePlaces(tickets);
  const std::size_t firstReadAloud = records.size() + preparing.size();

  BookViews::Frame frame;
  frame.head = "{\"address\":";
  appendJsonString(frame.head, sources.address);
  frame.head.push_back(',');

  JsonWriter middle;
  middle.beginObject();
  middle.key("computer").string(sharer_->computer());
  middle.key("engine").beginObject().key("job");
  if (board.engine) {
    writeJobStatus(middle, *board.engine);
  } else {
    middle.null();
  }
  middle.key("ready").boolean(sources.engineReady).endObject();
  middle.endObject();
  frame.middle = members(middle) + ",";

  JsonWriter tail;
  tail.beginObject();
  writeSyncLine(tail, records, board.books, syncs);
  tail.key("outcomes").beginObject();
  for (const auto& [batch, outcome] : outcomes) tail.key(batch).string(outcome);
  tail.endObject();
  tail.key("phones").beginArray();
  for (const Phone& phone : phones_->list()) {
    tail.beginObject().key("name").string(phone.name).key("address").string(phone.host).endObject();
  }
  tail.endArray();
  tail.key("platform").string(platform::systemName());
  tail.key("preparing").beginArray();
  for (std::size_t i = 0; i < preparing.size(); ++i) {
    writeJobStatus(tail, preparing[i].second, preparing[i].first, places[records.size() + i]);
  }
  tail.endArray();
  if (const auto send = deliveries_.latestSend()) {
    tail.key("send").beginObject();
    tail.key("books").number(static_cast<double>(send->books));
    tail.key("number").number(static_cast<double>(send->number));
    tail.key("phone").string(send->phone);
    tail.key("received").number(static_cast<double>(send->received));
    tail.endObject();
  }
  tail.endObject();
  frame.tail = members(tail) + "}";

  // Each book's view is made as the views are written: no list of every book's view.
  const std::size_t count = records.size();
  return bookViews_.build(
      number, count,
      [&](std::size_t i) {
        return BookViews::Shown{std::move(records[i]), std::move(board.books[i]), places[i], std::move(deliveries[i]),
                                std::move(readAlouds[i]), places[firstReadAloud + i]};
      },
      std::move(frame));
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
  return stateCache_.get(stateSources(), [this](const StateCache::Sources& sources, std::uint64_t number) {
    try {
      return buildStateDocument(sources, number);
    } catch (...) {
      // Its views may be of a build that never was: the next one writes them all again.
      bookViews_.reset();
      throw;
    }
  });
}

StateCache::Answer App::stateChanges(std::string_view since) const {
  const std::uint64_t version = stateCache_.numberOf(since).value_or(0);
  const StateCache::Answer now = stateAnswer();
  BookViews::Changes changes = bookViews_.changes(version);
  // Only a failed build leaves no views; the whole document stands in for them.
  if (!changes.body) return now;
  return StateCache::Answer{stateCache_.tagOf(changes.number), std::move(changes.body), changes.number};
}

std::string App::stateDocument() const {
  const StateCache::Answer answer = stateAnswer();
  std::string text = answer.body->str();
  text.pop_back();
  return text;
}

}  // namespace tv
