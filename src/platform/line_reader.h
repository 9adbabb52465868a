// Splits a child's output into lines as it is read, without ever holding more than one line.
//
// The caller reads into space(), reports the byte count to commit(), and calls finish() at the
// end of the output. A line ends at "\n"; a "\r" right before it is dropped; a last line without
// "\n" counts; empty lines count. The buffer starts at firstBuffer bytes and doubles up to
// maxLine; once maxLine bytes are buffered without a "\n" (a line longer than maxLine, its "\n"
// included), no later line is delivered, but space() keeps handing out room so the rest of the
// output can still be drained. Used by one thread at a time; header-only so both sides of the
// process runner share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace tv::platform {

class LineReader {
 public:
  using Handler = std::function<void(std::string_view line)>;

  LineReader(std::size_t firstBuffer, std::size_t maxLine)
      : max_(std::max<std::size_t>(maxLine, 1)), buf_(std::clamp<std::size_t>(firstBuffer, 1, max_)) {}

  // Room to read into; never empty.
  std::span<char> space() {
    if (overflowed_) return {buf_.data(), buf_.size()};
    if (end_ == buf_.size()) {
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        scanned_ -= start_;
        end_ -= start_;
        start_ = 0;
      } else if (buf_.size() < max_) {
        buf_.resize(std::min(buf_.size() * 2, max_));
      } else {
        // From here on the output is only drained, in pieces large enough to be quick.
        overflowed_ = true;
        start_ = scanned_ = end_ = 0;
        if (buf_.size() < kDrainSize) buf_.resize(kDrainSize);
        return {buf_.data(), buf_.size()};
      }
    }
    return {buf_.data() + end_, buf_.size() - end_};
  }

  // n bytes were read into the last space(); hands every line now complete to onLine.
  void commit(std::size_t n, const Handler& onLine) {
    if (overflowed_) return;
    end_ += n;
    while (scanned_ < end_) {
      const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_);
      if (!nl) {
        scanned_ = end_;
        break;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
      deliver(at, onLine);
      start_ = scanned_ = at + 1;
    }
    if (start_ == end_) start_ = scanned_ = end_ = 0;
  }

  // The output ended: hands over a last line that has no "\n".
  void finish(const Handler& onLine) {
    if (!overflowed_ && end_ > start_) deliver(end_, onLine);
    start_ = scanned_ = end_ = 0;
  }

  // True once a line longer than maxLine was met.
  bool overflowed() const { return overflowed_; }

 private:
  void deliver(std::size_t lineEnd, const Handler& onLine) {
    std::size_t e = lineEnd;
    if (e > start_ && buf_[e - 1] == '\r') --e;
    if (onLine) onLine(std::string_view(buf_.data() + start_, e - start_));
  }

  static constexpr std::size_t kDrainSize = std::size_t{1} << 16;

  std::size_t max_;
  std::vector<char> buf_;
  std::size_t start_ = 0;    // first byte of the line being gathered
  std::size_t scanned_ = 0;  // bytes before this hold no "\n" past start_
  std::size_t end_ = 0;      // end of the bytes read
  bool overflowed_ = false;
};

}  // namespace tv::platform
