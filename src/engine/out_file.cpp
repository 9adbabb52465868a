/*
 * Wraps a C stream so that a failed open, write or close comes back as an Error naming the path,
 * built from errno.
 */
#include "engine/out_file.h"

#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "platform/open_file.h"

namespace tv {

namespace {

Error systemError(const char* op, const std::filesystem::path& p) {
  // EIO is used when the library set no errno, since code 0 would read as success.
  return Error::system(op, pathToUtf8(p), std::error_code(errno ? errno : EIO, std::generic_category()));
}

}  // namespace

Result<OutFile> OutFile::create(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = platform::openFile(path, "wb");
  if (f == nullptr) return fail(systemError("open", path));
  std::setvbuf(f, nullptr, _IONBF, 0);
  return OutFile(f, path);
}

OutFile::~OutFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OutFile::write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail(systemError("write", path_));
  return {};
}

Status OutFile::close() {
  if (file_ == nullptr) return {};
  std::FILE* f = file_;
  // fclose ends the stream even when it fails, so the pointer is cleared first and the destructor
  // cannot close it twice.
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) return fail(systemError("close", path_));
  return {};
}

}  // namespace tv
