#include "platform/zip/zip_write_buffer.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "platform/zip/zip_source.h"

namespace tv::platform {

namespace {

namespace fs = std::filesystem;

// What a writable file source offers, less cloning: libzip only clones the unchanged start of
// an archive it rewrites, and a new archive has none.
constexpr zip_int64_t kSupports = ZIP_SOURCE_SUPPORTS_WRITABLE |
                                  ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES) |
                                  ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);

class WriteBuffer {
 public:
  WriteBuffer(zip_source_t* inner, fs::path file, std::size_t capacity)
      : inner_(inner), file_(std::move(file)), capacity_(capacity) {
    zip_error_init(&error_);
  }
  ~WriteBuffer() {
    stopWriter();
    zip_source_free(inner_);
    zip_error_fini(&error_);
  }
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<WriteBuffer*>(state);
    if (cmd == ZIP_SOURCE_FREE) {
      delete self;
      return 0;
    }
    return self->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
  zip_int64_t beginWrite();
  zip_int64_t write(const void* data, zip_uint64_t len);
  zip_int64_t commitWrite();
  zip_int64_t remove();
  // Hands the bytes held on to the writer (or writes them below where there is none); false
  // when an earlier write below failed, with error_ set.
  bool handOn() EXCLUDES(mu_);
  // Waits until the writer has written what it was handed (at once without a writer). Every
  // call on the source below from this thread comes after one.
  void idle() EXCLUDES(mu_);
  // idle(), then false when a write below failed, with error_ set.
  bool settled() EXCLUDES(mu_);
  void stopWriter() EXCLUDES(mu_);
  void writeOn() EXCLUDES(mu_);
  bool writeBelow(const void* data, zip_uint64_t len);
  zip_int64_t failedBelow();
  template <typename T>
  T* argument(void* data, zip_uint64_t len);

  zip_source_t* inner_;
  fs::path file_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // while writing: what libzip's writes go into
  std::size_t held_ = 0;            // bytes in buffer_ not yet handed on
  zip_error_t error_;               // what ZIP_SOURCE_ERROR reports

  // The writer: while it writes one buffer below, libzip fills the other, so that the system's
  // copy of the bytes into the file runs beside libzip's reading and CRC. It starts with the
  // writing; without it (the system refused a thread) buffers are written below at once.
  std::unique_ptr<char[]> spare_;  // the writer's while pending_ is not 0, else free
  Mutex mu_;                       // guards the fields below
  std::condition_variable_any changed_;
  std::size_t pending_ GUARDED_BY(mu_) = 0;  // bytes of spare_ to write below; 0: idle
  bool quit_ GUARDED_BY(mu_) = false;
  // A write below failed: every later write, seek and commit fails with its error. Bytes
  // handed on since then count as written for a tell.
  bool failed_ GUARDED_BY(mu_) = false;
  int failedZip_ GUARDED_BY(mu_) = 0;
  int failedSystem_ GUARDED_BY(mu_) = 0;
  zip_uint64_t unwritten_ GUARDED_BY(mu_) = 0;
  std::jthread writer_;
};

zip_int64_t WriteBuffer::command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  // Nothing but the writer's write reaches the source below while it is under way.
  if (cmd != ZIP_SOURCE_WRITE) idle();
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS: return kSupports;
    case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is not an archive, as for any file source
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
    case ZIP_SOURCE_OPEN: return zip_source_open(inner_) < 0 ? failedBelow() : 0;
    case ZIP_SOURCE_READ: {
      const zip_int64_t n = zip_source_read(inner_, data, len);
      return n < 0 ? failedBelow() : n;
    }
    case ZIP_SOURCE_CLOSE: return zip_source_close(inner_) < 0 ? failedBelow() : 0;
    case ZIP_SOURCE_SEEK: {
      const auto* seek = argument<zip_source_args_seek_t>(data, len);
      if (seek == nullptr) return -1;
      return zip_source_seek(inner_, seek->offset, seek->whence) < 0 ? failedBelow() : 0;
    }
    case ZIP_SOURCE_TELL: {
      const zip_int64_t at = zip_source_tell(inner_);
      return at < 0 ? failedBelow() : at;
    }
    case ZIP_SOURCE_STAT: {
      auto* st = argument<zip_stat_t>(data, len);
      if (st == nullptr) return -1;
      return zip_source_stat(inner_, st) < 0 ? failedBelow() : static_cast<zip_int64_t>(sizeof(*st));
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = argument<zip_file_attributes_t>(data, len);
      if (attributes == nullptr) return -1;
      if (zip_source_get_file_attributes(inner_, attributes) < 0) return failedBelow();
      return static_cast<zip_int64_t>(sizeof(*attributes));
    }
    case ZIP_SOURCE_BEGIN_WRITE: return beginWrite();
    case ZIP_SOURCE_WRITE: return write(data, len);
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto* seek = argument<zip_source_args_seek_t>(data, len);
      if (seek == nullptr || !handOn() || !settled()) return -1;
      return zip_source_seek_write(inner_, seek->offset, seek->whence) < 0 ? failedBelow() : 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      // Where the bytes held go is where the source below is: a tell hands nothing on and
      // reports no failed write, as libzip does not keep the error of a failed tell everywhere.
      const zip_int64_t at = zip_source_tell_write(inner_);
      if (at < 0) return failedBelow();
      MutexLock lock(mu_);
      return at + static_cast<zip_int64_t>(unwritten_ + held_);
    }
    case ZIP_SOURCE_COMMIT_WRITE: return commitWrite();
    case ZIP_SOURCE_ROLLBACK_WRITE:
      stopWriter();  // after the write it is making: what it held is given up with the rest
      buffer_.reset();
      spare_.reset();
      held_ = 0;
      zip_source_rollback_write(inner_);
      return 0;
    case ZIP_SOURCE_REMOVE: return remove();
    default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t WriteBuffer::beginWrite() {
  stopWriter();
  buffer_.reset(new (std::nothrow) char[capacity_]);
  spare_.reset(new (std::nothrow) char[capacity_]);
  held_ = 0;
  if (buffer_ == nullptr || spare_ == nullptr) {
    buffer_.reset();
    spare_.reset();
    zip_error_set(&error_, ZIP_ER_MEMORY, 0);
    return -1;
  }
  if (zip_source_begin_write(inner_) < 0) {
    buffer_.reset();
    spare_.reset();
    return failedBelow();
  }
  {
    MutexLock lock(mu_);
    pending_ = 0;
    quit_ = failed_ = false;
    unwritten_ = 0;
  }
  try {
    writer_ = std::jthread([this] { writeOn(); });
  } catch (const std::system_error&) {
    spare_.reset();  // written below at once instead
  }
  return 0;
}

zip_int64_t WriteBuffer::write(const void* data, zip_uint64_t len) {
  if (len > capacity_ - held_ && !handOn()) return -1;
  if (len >= capacity_) {
    // As large as the buffer: straight on, with no copy.
    if (!settled()) return -1;
    return writeBelow(data, len) ? static_cast<zip_int64_t>(len) : -1;
  }
  std::memcpy(buffer_.get() + held_, data, len);
  held_ += len;
  return static_cast<zip_int64_t>(len);
}

zip_int64_t WriteBuffer::commitWrite() {
  if (!handOn() || !settled()) return -1;
  stopWriter();
  if (zip_source_commit_write(inner_) < 0) return failedBelow();
  buffer_.reset();
  spare_.reset();
  return 0;
}

zip_int64_t WriteBuffer::remove() {
  std::error_code ec;
  if (fs::remove(file_, ec)) return 0;
  zip_error_set(&error_, ZIP_ER_REMOVE, ec ? ec.default_error_condition().value() : ENOENT);
  return -1;
}

bool WriteBuffer::handOn() {
  const std::size_t n = held_;
  held_ = 0;  // after a failure the archive is given up: nothing is handed on twice
  if (n == 0) return true;
  if (!writer_.joinable()) return writeBelow(buffer_.get(), n);
  MutexLock lock(mu_);
  changed_.wait(lock, [&]() REQUIRES(mu_) { return pending_ == 0; });
  if (failed_) {
    unwritten_ += n;
    zip_error_set(&error_, failedZip_, failedSystem_);
    return false;
  }
  std::swap(buffer_, spare_);
  pending_ = n;
  changed_.notify_all();
  return true;
}

void WriteBuffer::idle() {
  if (!writer_.joinable()) return;
  MutexLock lock(mu_);
  changed_.wait(lock, [&]() REQUIRES(mu_) { return pending_ == 0; });
}

bool WriteBuffer::settled() {
  idle();
  MutexLock lock(mu_);
  if (failed_) zip_error_set(&error_, failedZip_, failedSystem_);
  return !failed_;
}

void WriteBuffer::stopWriter() {
  if (!writer_.joinable()) return;
  {
    MutexLock lock(mu_);
    quit_ = true;
    changed_.notify_all();
  }
  writer_.join();
}

void WriteBuffer::writeOn() {
  MutexLock lock(mu_);
  while (true) {
    changed_.wait(lock, [&]() REQUIRES(mu_) { return pending_ != 0 || quit_; });
    if (pending_ == 0) return;
    const std::size_t n = pending_;
    const char* bytes = spare_.get();
    lock.unlock();
    const zip_int64_t written = zip_source_write(inner_, bytes, n);
    zip_error_t* below = zip_source_error(inner_);
    lock.lock();
    if (written < 0 || static_cast<zip_uint64_t>(written) != n) {
      failed_ = true;
      // What libzip makes of a short write.
      failedZip_ = written < 0 ? zip_error_code_zip(below) : ZIP_ER_WRITE;
      failedSystem_ = written < 0 ? zip_error_code_system(below) : EINTR;
      unwritten_ += n - static_cast<std::size_t>(written < 0 ? 0 : written);
    }
    pending_ = 0;
    changed_.notify_all();
  }
}

bool WriteBuffer::writeBelow(const void* data, zip_uint64_t len) {
  const zip_int64_t n = zip_source_write(inner_, data, len);
  if (n < 0) {
    failedBelow();
    return false;
  }
  if (static_cast<zip_uint64_t>(n) != len) {
    zip_error_set(&error_, ZIP_ER_WRITE, EINTR);  // what libzip makes of a short write
    return false;
  }
  return true;
}

zip_int64_t WriteBuffer::failedBelow() {
  zip_error_t* below = zip_source_error(inner_);
  zip_error_set(&error_, zip_error_code_zip(below), zip_error_code_system(below));
  return -1;
}

template <typename T>
T* WriteBuffer::argument(void* data, zip_uint64_t len) {
  if (data == nullptr || len < sizeof(T)) {
    zip_error_set(&error_, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  return static_cast<T*>(data);
}

}  // namespace

zip_source_t* bufferZipWrites(zip_source_t* inner, const fs::path& file, zip_error_t* error, std::size_t bufferBytes) {
  auto* state = new (std::nothrow) WriteBuffer(inner, file, bufferBytes);
  if (state == nullptr) {
    zip_source_free(inner);
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  zip_source_t* source = zip_source_function_create(&WriteBuffer::call, state, error);
  if (source == nullptr) delete state;
  return source;
}

zip_source_t* zipWriteSource(const fs::path& file, zip_error_t* error) {
  zip_source_t* source = zipFileSource(file, error);
  if (source == nullptr) return nullptr;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return source;
  return bufferZipWrites(source, file, error);
}

}  // namespace tv::platform
