// Match rates for books synced before the rate was computed at the end of every sync.
#include "app/books.h"
#include "match/match_rate.h"

namespace tv {

void Books::queueMatchRates() {
  auto pairIds = std::make_shared<std::vector<std::string>>();
  for (const Book& b : lib_->list()) {
    if (b.synced() && !b.matchRate) pairIds->push_back(b.pairId);
  }
  queueMatchRate(std::move(pairIds), 0);
}

void Books::queueMatchRate(std::shared_ptr<const std::vector<std::string>> pairIds, std::size_t next) {
  if (next >= pairIds->size()) return;
  queue_.push([this, pairIds, next] {
    rateBook((*pairIds)[next]);
    queueMatchRate(pairIds, next + 1);
  });
}

void Books::rateBook(const std::string& pairId) {
  const auto book = lib_->get(pairId);
  if (!book || !book->synced() || book->matchRate) return;
  const auto rate = bookMatchRate(lib_->bookPath(*book), lib_->wordsPath(*book));
  if (!rate) return;
  // Only onto the record whose word list was rated: a sync or removal in between wins. A save
  // the disk refuses leaves the book without a rate, to be rated at the next start.
  (void)lib_->amend(pairId, [&](Book& b) {
    if (b.wordsSha != book->wordsSha || b.matchRate) return false;
    b.matchRate = rate;
    return true;
  });
}

}  // namespace tv
