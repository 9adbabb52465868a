// The stream buffer over the platform's reads (file_reader_posix.cpp, file_reader_windows.cpp).
#include "platform/file_reader.h"

#include <algorithm>
#include <cstring>

namespace tv::platform {

FileReader::int_type FileReader::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  bufStart_ += static_cast<std::uint64_t>(egptr() - eback());
  if (buf_.empty()) buf_.resize(kBuffer);
  const std::int64_t n = readRaw(buf_.data(), buf_.size());
  if (n <= 0) {
    setg(buf_.data(), buf_.data(), buf_.data());
    return traits_type::eof();
  }
  setg(buf_.data(), buf_.data(), buf_.data() + n);
  return traits_type::to_int_type(*gptr());
}

// Large reads go straight from the handle into the caller's buffer, after what is buffered.
std::streamsize FileReader::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
  if (done > 0) {  // before the first read there is no buffer at all
    std::memcpy(s, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
  }
  while (done < n) {
    if (static_cast<std::size_t>(n - done) < kBuffer) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      const std::streamsize more = std::min<std::streamsize>(n - done, egptr() - gptr());
      std::memcpy(s + done, gptr(), static_cast<std::size_t>(more));
      gbump(static_cast<int>(more));
      done += more;
      continue;
    }
    // Nothing is buffered here: the handle's position is the stream's.
    bufStart_ += static_cast<std::uint64_t>(egptr() - eback());
    setg(buf_.data(), buf_.data(), buf_.data());
    const std::int64_t got = readRaw(s + done, static_cast<std::size_t>(n - done));
    if (got <= 0) break;
    bufStart_ += static_cast<std::uint64_t>(got);
    done += got;
  }
  return done;
}

FileReader::pos_type FileReader::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  const auto here = static_cast<off_type>(bufStart_ + static_cast<std::uint64_t>(gptr() - eback()));
  off_type target = off;
  if (dir == std::ios_base::cur) target += here;
  if (dir == std::ios_base::end) target += static_cast<off_type>(size_);
  return seekpos(pos_type(target), which);
}

FileReader::pos_type FileReader::seekpos(pos_type pos, std::ios_base::openmode) {
  const off_type target = pos;
  if (target < 0 || !seekRaw(static_cast<std::uint64_t>(target))) return pos_type(off_type(-1));
  bufStart_ = static_cast<std::uint64_t>(target);
  setg(buf_.data(), buf_.data(), buf_.data());
  return pos;
}

}  // namespace tv::platform
