/*
 * Tries a rename first and falls back to streaming the bytes through a FileWriter, where the first
 * step that fails ends the move with its error.
 */
#include "library/move_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "platform/file_writer.h"
#include "platform/open_file.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

Error systemError(const char* op, const fs::path& p) {
  // Callers zero errno beforehand so that no stale value is reported. If it is still 0 after a
  // failure, EIO stands in, since code 0 would mean success.
  return Error::system(op, pathToUtf8(p), std::error_code(errno ? errno : EIO, std::generic_category()));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Status copyBytes(std::FILE* in, const fs::path& src, platform::FileWriter& out) {
  std::vector<char> buf(1 << 20);
  while (true) {
    errno = 0;
    const std::size_t got = std::fread(buf.data(), 1, buf.size(), in);
    if (got > 0) {
      if (auto wrote = out.write(std::string_view(buf.data(), got)); !wrote) return wrote;
    }
    // A short read means the end or a fault, and ferror tells which. A file of exactly 1 MiB needs
    // a second read, which gets 0 bytes.
    if (got < buf.size()) {
      if (std::ferror(in)) return fail(systemError("read", src));
      return {};
    }
  }
}

}  // namespace

Status moveFile(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (!ec) return {};

  errno = 0;
  File in(platform::openFile(src, "rb"));
  if (!in) return fail(systemError("open", src));
  auto out = platform::FileWriter::create(dst);
  if (!out) return fail(std::move(out.error()));
  if (auto copied = copyBytes(in.get(), src, *out); !copied) return copied;
  if (auto closed = out->close(); !closed) return closed;
  // Windows will not delete a file that is held open without delete sharing.
  in.reset();
  fs::remove(src, ec);
  if (ec) return fail(Error::system("remove", pathToUtf8(src), ec));
  return {};
}

}  // namespace tv
