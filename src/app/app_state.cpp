// The state document that the control page polls every 2 seconds.
#include <algorithm>
#include <string_view>

#include "app/app.h"
#include "platform/system.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

namespace {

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
std::shared_ptr<const std::string> App::buildStateDocument(const StateCache::Sources& sources,
                                                           std::uint64_t number) const {
  std::vector<Library::Entry> records;
  std::vector<std::string> pairIds;
  JobBoard::View board;
  std::vector<std::size_t> places;  // 0 for a book not waiting in line
  std::map<std::string, std::string> outcomes;
  // A pair is filed before its sync is queued and its batch ends: when the library is unchanged
  // after the parts were read, every book they show is in the listing. Otherwise it is listed
  // once more, so that a book just added shows with its record and its batch's outcome.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t listed = lib_->generation();
    records = lib_->entries();
    pairIds.clear();
    pairIds.reserve(records.size());
    for (const Library::Entry& record : records) pairIds.push_back(record.book->pairId);
    SyncControl::View syncs = books_.syncs().view(pairIds);
    board = std::move(syncs.board);
    places = std::move(syncs.places);
    // After the board: a preparation that ends meanwhile shows both its record and its
    // outcome, never neither.
    outcomes = intake_.batches().outcomes();
    if (lib_->generation() == listed) break;
  }
  std::vector<std::optional<Deliveries::Delivery>> deliveries = deliveries_.of(pairIds);

  std::vector<BookViews::Shown> books(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    books[i] = BookViews::Shown{std::move(records[i]), std::move(board.books[i]), places[i], std::move(deliveries[i])};
  }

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
  for (const auto& [batch, job] : board.intake) writeJobStatus(tail, job, batch);
  tail.endArray();
  tail.endObject();
  frame.tail = members(tail) + "}";

  return bookViews_.build(number, std::move(books), std::move(frame));
}

// The change counts are read first, so the document written after them is never older.
StateCache::Sources App::stateSources() const {
  StateCache::Sources s;
  s.board = installation_.changes() + books_.syncs().changes() + deliveries_.changes() + intake_.batches().changes();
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
  return answer.body->substr(0, answer.body->size() - 1);
}

}  // namespace tv
