// The one way the program writes a file from a stream of bytes: downloads and the entries
// unpacked from them, uploads, copies into the library, record files and the log. A FileWriter
// creates (or truncates) its file or opens it for appending, writes every byte it is given
// straight to the system (no buffer of its own, so a fault shows at the write that met it),
// can flush what it wrote to the disk (fsync; _commit, which is FlushFileBuffers, on Windows)
// and reports a failed close. Errors are the platform's own, in the
// form "open PATH: REASON", "write PATH: REASON", "sync PATH: REASON", "close PATH: REASON".
//
// Records are replaced whole: writeFileAtomic writes NAME.tmp, flushes it to disk, renames it
// over NAME and makes the rename itself durable (renameSynced), so a crash or power failure
// leaves either the old record or the new one.
//
// Threads: a FileWriter belongs to one thread at a time; the free functions are thread-safe
// (each call works on its own files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tv::platform {

// How a file is made.
enum class NewFile {
  // Mode 0666 less the umask where modes exist; on Windows others may open it meanwhile for
  // reading and writing.
  kStream,
  // Mode 0644 less the umask where modes exist; on Windows no one else may open it until it is
  // closed.
  kRecord,
};

class FileWriter {
 public:
  // Creates or truncates path.
  static Result<FileWriter> create(const std::filesystem::path& path, NewFile kind = NewFile::kStream);
  // Opens path for writing at its end, creating it as a stream file when it does not exist.
  static Result<FileWriter> append(const std::filesystem::path& path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  // Closes the file if it is still open, silently.
  ~FileWriter();

  // Writes all of bytes after what came before (short writes are continued). Not after close.
  Status write(std::string_view bytes);
  // The file's size now ("stat PATH: REASON"). Not after close.
  Result<std::uint64_t> size() const;
  // Flushes everything written so far to the disk. Not after close.
  Status sync();
  // Closes the file; later calls do nothing and succeed.
  Status close();

 private:
  static constexpr int kClosed = -1;
  FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_;  // a file descriptor (the C runtime's on Windows); kClosed once closed
  std::filesystem::path path_;
};

// Creates or truncates path as a record file, writes data, flushes it to disk and closes it.
Status writeFileSynced(const std::filesystem::path& path, std::string_view data);

// Replaces path by data: writes PATH.tmp with writeFileSynced, then renames it over PATH with
// renameSynced ("rename PATH.tmp: REASON"). A failure leaves the old file whole (PATH.tmp may
// stay behind).
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Renames the file or folder from to to (a file at to is replaced) so that the change survives
// a power cut: on POSIX the folder that holds to is synced after the rename (and the one that
// held from, when it is another); on Windows the rename is MoveFileExW with
// MOVEFILE_WRITE_THROUGH. Fails with "rename FROM: REASON" when the rename is refused. A folder
// that cannot be synced fails nothing: the rename has taken effect, and reporting it as undone
// would have the caller believe the old name still stands.
Status renameSynced(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's own entries (names made, renamed or removed in it) to the disk, so
// that a removal survives a power cut: fsync on the folder on POSIX ("sync PATH: REASON").
// On Windows, where a folder cannot be flushed through the C runtime and the file system logs
// its changes of names itself, it does nothing and succeeds.
Status syncFolder(const std::filesystem::path& dir);

}  // namespace tv::platform
