/*
 * Puts a libzip source with a buffer of its own in front of another one. libzip drives it through
 * ReadBuffer::call, which passes commands to one object per source; reads are served from the
 * buffer and refilled through readBelow, while stat, attributes and close go to the source below.
 * Failures are kept in error_, which libzip fetches afterwards with ZIP_SOURCE_ERROR.
 */
#include "platform/zip/zip_read_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/zip/zip_source.h"

namespace tv::platform {

namespace {

constexpr zip_int64_t kSupports =
    ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);

// Owns inner_ from construction on, so deleting the object also frees the source below.
class ReadBuffer {
 public:
  ReadBuffer(zip_source_t* inner, std::size_t capacity) : inner_(inner), capacity_(std::max<std::size_t>(capacity, 1)) {
    zip_error_init(&error_);
  }
  ~ReadBuffer() {
    zip_source_free(inner_);
    zip_error_fini(&error_);
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<ReadBuffer*>(state);
    // Handled apart from command() because the object is gone afterwards and must not be touched
    // again.
    if (cmd == ZIP_SOURCE_FREE) {
      delete self;
      return 0;
    }
    return self->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
  zip_int64_t open();
  zip_int64_t read(char* data, zip_uint64_t len);
  // Reads up to len bytes from below into data; 0 only at the end, which must be the size.
  zip_int64_t readBelow(char* data, zip_uint64_t len);
  zip_int64_t failedBelow();

  zip_source_t* inner_;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // while open
  std::size_t at_ = 0;              // the next byte of buffer_ to hand on
  std::size_t held_ = 0;            // bytes in buffer_
  zip_uint64_t readBelow_ = 0;      // bytes read from below since the open
  bool sized_ = false;              // the stat below gave a size:
  zip_uint64_t size_ = 0;           // this one
  zip_error_t error_;               // what ZIP_SOURCE_ERROR reports
};

zip_int64_t ReadBuffer::command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS: return kSupports;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
    case ZIP_SOURCE_OPEN: return open();
    case ZIP_SOURCE_READ: return read(static_cast<char*>(data), len);
    // The buffer goes even when the close below fails.
    case ZIP_SOURCE_CLOSE: buffer_.reset(); return zip_source_close(inner_) < 0 ? failedBelow() : 0;
    case ZIP_SOURCE_STAT: {
      if (data == nullptr || len < sizeof(zip_stat_t)) {
        zip_error_set(&error_, ZIP_ER_INVAL, 0);
        return -1;
      }
      return zip_source_stat(inner_, static_cast<zip_stat_t*>(data)) < 0 ? failedBelow()
                                                                         : static_cast<zip_int64_t>(sizeof(zip_stat_t));
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      if (data == nullptr || len < sizeof(zip_file_attributes_t)) {
        zip_error_set(&error_, ZIP_ER_INVAL, 0);
        return -1;
      }
      if (zip_source_get_file_attributes(inner_, static_cast<zip_file_attributes_t*>(data)) < 0) return failedBelow();
      return static_cast<zip_int64_t>(sizeof(zip_file_attributes_t));
    }
    default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t ReadBuffer::open() {
  zip_stat_t st;
  zip_stat_init(&st);
  // The size is asked for at each open, so the length check goes by the file as it is then.
  if (zip_source_stat(inner_, &st) < 0) return failedBelow();
  sized_ = (st.valid & ZIP_STAT_SIZE) != 0;
  size_ = st.size;
  // Allocated before the source below is opened, so running out of memory leaves nothing to close.
  buffer_.reset(new (std::nothrow) char[capacity_]);
  if (buffer_ == nullptr) {
    zip_error_set(&error_, ZIP_ER_MEMORY, 0);
    return -1;
  }
  if (zip_source_open(inner_) < 0) {
    buffer_.reset();
    return failedBelow();
  }
  at_ = held_ = 0;
  readBelow_ = 0;
  return 0;
}

zip_int64_t ReadBuffer::read(char* data, zip_uint64_t len) {
  // Bytes still held must go out first, even to a large read, or the order would break. Such a
  // read may return fewer bytes than asked for: with 100 left, a request for 8192 gets 100.
  if (held_ == at_) {
    // As large as the buffer: straight from below, with no copy.
    if (len >= capacity_) return readBelow(data, len);
    const zip_int64_t n = readBelow(buffer_.get(), capacity_);
    // At the end or on an error at_ and held_ stay equal, so the next read asks below again.
    if (n <= 0) return n;
    at_ = 0;
    held_ = static_cast<std::size_t>(n);
  }
  const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len, held_ - at_));
  std::memcpy(data, buffer_.get() + at_, n);
  at_ += n;
  return static_cast<zip_int64_t>(n);
}

zip_int64_t ReadBuffer::readBelow(char* data, zip_uint64_t len) {
  const zip_int64_t n = zip_source_read(inner_, data, len);
  if (n < 0) return failedBelow();
  // With a size of 100 and 60 bytes read so far, a read of 0 is an error; at 100 it is the normal
  // end. Both the buffered and the direct path come through here, so the count covers all bytes.
  if (n == 0 && sized_ && readBelow_ < size_) {
    zip_error_set(&error_, ZIP_ER_EOF, 0);
    return -1;
  }
  readBelow_ += static_cast<zip_uint64_t>(n);
  return n;
}

// Copies the error of the source below into error_ and returns -1, so callers can return its
// result directly.
zip_int64_t ReadBuffer::failedBelow() {
  zip_error_t* below = zip_source_error(inner_);
  zip_error_set(&error_, zip_error_code_zip(below), zip_error_code_system(below));
  return -1;
}

}  // namespace

zip_source_t* bufferZipReads(zip_source_t* inner, zip_error_t* error, std::size_t bufferBytes) {
  if (inner == nullptr) return nullptr;
  auto* state = new (std::nothrow) ReadBuffer(inner, bufferBytes);
  if (state == nullptr) {
    zip_source_free(inner);
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  zip_source_t* source = zip_source_function_create(&ReadBuffer::call, state, error);
  // The destructor frees inner as well, which keeps the promise that it is freed at once when no
  // source results.
  if (source == nullptr) delete state;
  return source;
}

zip_source_t* zipFileReadSource(const std::filesystem::path& file, zip_error_t* error) {
  // When the file source cannot be made, the null passes through and error keeps what
  // zipFileSource set.
  return bufferZipReads(zipFileSource(file, error), error);
}

}  // namespace tv::platform
