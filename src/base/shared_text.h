// SharedText: an immutable text held as a list of pieces, each of which other texts may hold
// too. A text made from another by changing one part of it shares every other piece with it,
// so two versions of a large text cost one text and the changed pieces, not two texts; a
// reader that sends the text sends its pieces one after another.
//
// Threads: immutable once made; share it between threads as a shared_ptr<const SharedText>.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tv {

class SharedText {
 public:
  using Piece = std::shared_ptr<const std::string>;

  SharedText() = default;
  explicit SharedText(std::string whole);
  explicit SharedText(std::vector<Piece> pieces);

  // In order; every one non-null.
  const std::vector<Piece>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }
  // The pieces joined, a copy.
  std::string str() const;

 private:
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

}  // namespace tv
