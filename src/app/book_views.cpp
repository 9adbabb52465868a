#include "app/book_views.h"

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
    writeJobStatus(w, *book.readAloud);
  }
  w.endObject();
}

std::shared_ptr<const std::string> BookViews::build(std::uint64_t number, std::vector<Shown> books, Frame frame) {
  MutexLock lock(mu_);
  // The views' texts are read from the last document while the new one is written.
  const std::string_view last = document_ ? std::string_view(*document_) : std::string_view();
  std::string out;
  // About the last document's size: a change of a few views rarely needs more.
  out.reserve(last.size() + frame.head.size() + frame.middle.size() + frame.tail.size() + 4096);
  out += frame.head;
  out += kBooks;
  std::vector<const View*> order;
  order.reserve(books.size());
  for (Shown& book : books) {
    if (!order.empty()) out.push_back(',');
    auto [it, added] = views_.try_emplace(book.record.generation);
    View& view = it->second;
    const std::size_t at = out.size();
    if (added || !(view.shown == book)) {
      const std::string json = viewJson(book);
      if (added || json != last.substr(view.at, view.size)) view.version = number;
      out += json;
      view.shown = std::move(book);
    } else {
      out += last.substr(view.at, view.size);
    }
    view.at = at;
    view.size = out.size() - at;
    view.seen = number;
    order.push_back(&view);
  }
  out += "],";
  out += frame.middle;
  out += frame.tail;
  out.push_back('\n');

  // Before the views no longer listed go: the old list points at them.
  bool listed = order.size() == order_.size();
  for (std::size_t i = 0; listed && i < order.size(); ++i) {
    listed = order[i]->shown.record.book->pairId == order_[i]->shown.record.book->pairId;
  }
  // After a reset (number_ 0) the list a page holds is unknown, even when both are empty.
  if (!listed || number_ == 0) listVersion_ = number;
  if (views_.size() != order.size()) std::erase_if(views_, [number](const auto& v) { return v.second.seen != number; });
  order_ = std::move(order);
  number_ = number;
  frame_ = std::move(frame);
  answers_.clear();
  document_ = std::make_shared<const std::string>(std::move(out));
  return document_;
}

void BookViews::reset() {
  MutexLock lock(mu_);
  order_.clear();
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
  if (since > number_) since = 0;
  if (auto it = answers_.find(since); it != answers_.end()) return {number_, it->second};
  std::string out = frame_.head;
  out += kBooks;
  bool first = true;
  for (const View* view : order_) {
    if (view->version <= since) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(*document_, view->at, view->size);
  }
  out += "],";
  out += frame_.middle;
  if (listVersion_ > since) {
    out += "\"ids\":[";
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i != 0) out.push_back(',');
      appendJsonString(out, order_[i]->shown.record.book->pairId);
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
  auto body = std::make_shared<const std::string>(std::move(out));
  answers_.emplace(since, body);
  return {number_, std::move(body)};
}

}  // namespace tv
