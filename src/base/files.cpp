#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <algorithm>

#include "base/paths.h"

namespace fs = std::filesystem;

namespace tv {

Status createDirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error::system("mkdir", pathToUtf8(path), ec));
  return {};
}

Result<std::string> readFile(const fs::path& path, std::size_t limit) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(
        Error::system("open", pathToUtf8(path), std::error_code(errno ? errno : ENOENT, std::generic_category())));
  }
  auto readError = [&] {
    return fail(Error::system("read", pathToUtf8(path), std::error_code(errno ? errno : EIO, std::generic_category())));
  };
  // Read in pieces whose size follows what has arrived, so a small file costs one small read
  // and a file that grows while it is read is still cut at the limit.
  std::string out;
  std::size_t piece = 4096;
  while (true) {
    const std::size_t room = limit - out.size();
    const std::size_t want = room >= piece ? piece : room + 1;
    const std::size_t had = out.size();
    out.resize(had + want);
    in.read(out.data() + had, static_cast<std::streamsize>(want));
    out.resize(had + static_cast<std::size_t>(in.gcount()));
    if (out.size() > limit) return fail("read " + pathToUtf8(path) + ": file too large");
    if (in.eof()) return out;
    if (!in) return readError();
    piece = std::min<std::size_t>(piece * 2, 1 << 24);
  }
}

}  // namespace tv
