/*
 * Opens regular files through POSIX descriptors and supplies the raw read and seek that the stream
 * buffer is built on. open takes size and time from the descriptor before handing the reader out.
 * readRaw and seekRaw share the descriptor's own position, so a seek decides where the next read
 * starts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/file_reader.h"

namespace tv::platform {

bool openFileHoldsFolder() { return false; }

Result<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system("open", pathToUtf8(path), std::error_code(errno, std::generic_category())));
  // From here the reader owns fd, so each failing return below closes it through the destructor.
  std::unique_ptr<FileReader> r(new FileReader(fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return fail(Error::system("stat", pathToUtf8(path), std::error_code(errno, std::generic_category())));
  }
  // A folder opens read-only without an error on POSIX, so it has to be turned away here.
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::system("open", pathToUtf8(path), std::make_error_code(std::errc::is_a_directory)));
  }
  r->size_ = static_cast<std::uint64_t>(st.st_size);
  r->modified_ = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return r;
}

FileReader::~FileReader() { ::close(static_cast<int>(handle_)); }

std::int64_t FileReader::readRaw(char* s, std::size_t n) {
  while (true) {
    const ssize_t got = ::read(static_cast<int>(handle_), s, n);
    // A signal arrived before any byte was read; nothing is lost by asking again.
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool FileReader::seekRaw(std::uint64_t offset) {
  return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

}  // namespace tv::platform
