/*
 * Builds a text from one string or from shared pieces, adding up their sizes at once so that str
 * can reserve the whole length before joining.
 */
#include "base/shared_text.h"

#include <utility>

namespace tv {

SharedText::SharedText(std::string whole)
    : SharedText(std::vector<Piece>{std::make_shared<const std::string>(std::move(whole))}) {}

SharedText::SharedText(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
  for (const Piece& piece : pieces_) size_ += piece->size();
}

std::string SharedText::str() const {
  std::string out;
  out.reserve(size_);
  for (const Piece& piece : pieces_) out += *piece;
  return out;
}

}  // namespace tv
