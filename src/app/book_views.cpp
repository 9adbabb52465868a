/*
 * Builds the state document as shared pieces of text and, from the same views, the shorter answer
 * with what changed since a given build. build takes the books in order, writes JSON for those
 * that differ from their kept view, and closes groups of them into chunks through endChunk, which
 * reuses a chunk's old text where it can. Each view points into its chunk's text and carries the
 * number of the build that last altered it, by which changes selects. One mutex guards this state,
 * and after a reset the next build writes every book anew.
 */
#include "app/book_views.h"

#include <functional>
#include <utility>

#include "app/error_words.h"
#include "library/book.h"

namespace tv {

namespace {

std::string viewJson(const BookViews::Shown& book) {
  JsonWriter w;
  writeBookView(w, book);
  return w.take();
}

constexpr std::string_view kBooks = "\"books\":[";

}  // namespace

bool BookViews::sameExtra(const Extra& kept, const Shown& book) {
  return kept.status == book.status && kept.place == book.place && kept.delivery == book.delivery &&
         kept.readAloud == book.readAloud && kept.readAloudPlace == book.readAloudPlace;
}

void writeBookView(JsonWriter& w, const BookViews::Shown& book) {
  w.beginObject();
  writeBookFields(w, *book.record.book);
  if (const std::string hint = syncWords(book.record.book->error); !hint.empty()) w.key("errorHint").string(hint);
  if (book.status) {
    w.key("status");
    writeJobStatus(w, *book.status);
  }
  if (book.delivery) {
    w.key("delivered").beginObject();
    w.key("phone").string(book.delivery->phone);
    w.key("at").string(formatRfc3339(book.delivery->at));
    w.endObject();
  }
  if (book.place != 0) w.key("place").number(static_cast<double>(book.place));
  if (book.readAloud) {
    w.key("readAloudJob");
    writeJobStatus(w, *book.readAloud, {}, book.readAloudPlace);
  }
  w.endObject();
}

// With chunkBits 3 the mask is 7 and the cap 32: a chunk ends after a book whose hash has its low
// three bits set, about one in eight, and at 32 books at the latest.
BookViews::BookViews(unsigned chunkBits)
    : chunkMask_((std::size_t{1} << chunkBits) - 1), chunkCap_(std::size_t{4} << chunkBits) {}

// Turns group, which must not be empty, into the next chunk and leaves it empty for the caller to
// refill. The old chunks must still be alive, as unchanged views are copied out of them.
void BookViews::endChunk(std::uint64_t number, std::vector<Pending>& group, const std::vector<Chunk>& old,
                         std::vector<Chunk>& chunks, std::vector<const View*>& order) {
  // The first chunk has no leading comma, so its text cannot serve at a later position, nor a
  // later chunk's text at the front.
  const bool first = chunks.empty();
  const View& lead = *group.front().view;
  const std::size_t was = lead.chunk;
  // Views new in this build have no chunk yet (text null) and count as changed.
  bool same = lead.text != nullptr && was < old.size() && old[was].count == group.size() && (was == 0) == first;
  // The places are still those of the last build, so a chunk whose books all moved together, say
  // from places 8-15 to 9-16, keeps its text.
  for (std::size_t i = 0; same && i < group.size(); ++i) {
    same = !group[i].changed && group[i].view->chunk == was && group[i].view->place == old[was].first + i;
  }
  SharedText::Piece text;
  if (same) {
    text = old[was].text;
  } else {
    std::string out;
    std::size_t guess = group.size();
    for (const Pending& p : group) guess += p.view->size;
    out.reserve(guess + 256);
    for (Pending& p : group) {
      View& view = *p.view;
      if (!first || &p != &group.front()) out.push_back(',');
      const std::size_t at = out.size();
      if (p.changed) {
        // A book marked as changed may still give the same JSON; its view then keeps its version,
        // and changes does not send it again.
        if (!view.text || std::string_view(p.json) != std::string_view(*view.text).substr(view.at, view.size)) {
          view.version = number;
        }
        out += p.json;
      } else {
        out.append(*view.text, view.at, view.size);
      }
      // Set only now, because until here at and size locate the view in its old text. The range
      // leaves out the comma, since changes places its own.
      view.at = at;
      view.size = out.size() - at;
    }
    text = std::make_shared<const std::string>(std::move(out));
  }
  for (Pending& p : group) {
    p.view->text = text.get();
    p.view->chunk = chunks.size();
    p.view->place = order.size();
    order.push_back(p.view);
  }
  chunks.push_back(Chunk{std::move(text), order.size() - group.size(), group.size()});
  group.clear();
}

std::shared_ptr<const SharedText> BookViews::build(std::uint64_t number, std::vector<Shown> books, Frame frame) {
  return build(
      number, books.size(), [&books](std::size_t i) { return std::move(books[i]); }, std::move(frame));
}

// Calls next once for each index, in rising order and with mu_ held, so next may move its result
// out.
std::shared_ptr<const SharedText> BookViews::build(std::uint64_t number, std::size_t count,
                                                   const std::function<Shown(std::size_t)>& next, Frame frame) {
  MutexLock lock(mu_);
  // The views' texts are read from the last document's chunks while the new ones are written.
  const std::shared_ptr<const SharedText> last = std::move(document_);
  const std::vector<Chunk> old = std::move(chunks_);
  std::vector<Chunk> chunks;
  std::vector<const View*> order;
  order.reserve(count);
  std::vector<Pending> group;
  for (std::size_t i = 0; i < count; ++i) {
    const Shown book = next(i);
    auto [it, added] = views_.try_emplace(book.record.generation);
    View& view = it->second;
    if (added) view.hash = std::hash<std::string>()(book.record.book->pairId);
    const bool shows = book.status || book.place != 0 || book.delivery || book.readAloud;
    const bool changed = added || !(view.record == book.record) || (view.extra != nullptr) != shows ||
                         (shows && !sameExtra(*view.extra, book));
    if (changed) {
      view.record = book.record;
      view.extra = shows ? std::make_unique<const Extra>(
                               Extra{book.status, book.place, book.delivery, book.readAloud, book.readAloudPlace})
                         : nullptr;
    }
    view.seen = number;
    group.push_back(Pending{&view, changed, changed ? viewJson(book) : std::string()});
    // The cut depends on the book's own hash rather than its position, so adding or removing a
    // book mostly disturbs just the chunk around it.
    if ((view.hash & chunkMask_) == chunkMask_ || group.size() >= chunkCap_)
      endChunk(number, group, old, chunks, order);
  }
  if (!group.empty()) endChunk(number, group, old, chunks, order);

  std::vector<SharedText::Piece> pieces;
  pieces.reserve(chunks.size() + 2);
  pieces.push_back(std::make_shared<const std::string>(frame.head + std::string(kBooks)));
  for (const Chunk& chunk : chunks) pieces.push_back(chunk.text);
  pieces.push_back(std::make_shared<const std::string>("]," + frame.middle + frame.tail + "\n"));

  // Before the views no longer listed go: the old list points at them.
  bool listed = order.size() == order_.size();
  for (std::size_t i = 0; listed && i < order.size(); ++i) {
    listed = order[i]->record.book->pairId == order_[i]->record.book->pairId;
  }
  // After a reset (number_ 0) the list a page holds is unknown, even when both are empty.
  if (!listed || number_ == 0) listVersion_ = number;
  // The listed views were stamped with number above; one with an older stamp has left the list.
  if (views_.size() != order.size()) std::erase_if(views_, [number](const auto& v) { return v.second.seen != number; });
  order_ = std::move(order);
  chunks_ = std::move(chunks);
  number_ = number;
  frame_ = std::move(frame);
  answers_.clear();
  document_ = std::make_shared<const SharedText>(std::move(pieces));
  return document_;
}

void BookViews::reset() {
  MutexLock lock(mu_);
  order_.clear();
  chunks_.clear();
  views_.clear();
  answers_.clear();
  frame_ = {};
  document_.reset();
  number_ = 0;
  listVersion_ = 0;
}

BookViews::Changes BookViews::changes(std::uint64_t since) const {
  MutexLock lock(mu_);
  if (number_ == 0) return {};
  // A number ahead of the last build matches nothing kept here. With 0, every version passes, so
  // the answer carries all the books and the ids.
  if (since > number_) since = 0;
  if (auto it = answers_.find(since); it != answers_.end()) return {number_, it->second};
  std::string out = frame_.head;
  out += kBooks;
  bool first = true;
  for (const View* view : order_) {
    // With since 5, a view of version 6 is sent and one of version 5 skipped; likewise the ids go
    // out only if the list changed in build 6 or later.
    if (view->version <= since) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(*view->text, view->at, view->size);
  }
  out += "],";
  out += frame_.middle;
  if (listVersion_ > since) {
    out += "\"ids\":[";
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i != 0) out.push_back(',');
      appendJsonString(out, order_[i]->record.book->pairId);
    }
    out += "],";
  }
  // The tail ends with the document's closing brace.
  out.append(frame_.tail, 0, frame_.tail.size() - 1);
  if (since != 0) {
    out += ",\"since\":";
    out += std::to_string(since);
  }
  out += "}\n";
  // Pages poll from the few builds before the last one; a bound keeps odd clients from
  // filling it.
  constexpr std::size_t kKept = 16;
  if (answers_.size() >= kKept) answers_.clear();
  auto body = std::make_shared<const SharedText>(std::move(out));
  answers_.emplace(since, body);
  return {number_, std::move(body)};
}

}  // namespace tv
