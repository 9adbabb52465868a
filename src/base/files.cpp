#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "platform/file_sync.h"

namespace fs = std::filesystem;

namespace tv {

Status createDirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error::system("mkdir", pathToUtf8(path), ec));
  return {};
}

Status writeFileAtomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (auto st = platform::writeFileSynced(tmp, data); !st) return st;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail(Error::system("rename", pathToUtf8(tmp), ec));
  return {};
}

Result<std::string> readFile(const fs::path& path, std::size_t limit) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(Error::system("open", pathToUtf8(path), std::error_code(errno ? errno : ENOENT, std::generic_category())));
  }
  std::string out;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit - out.size()) return fail("read " + pathToUtf8(path) + ": file too large");
    out.append(buf.data(), got);
  }
  if (!in.eof()) {
    return fail(Error::system("read", pathToUtf8(path), std::error_code(errno ? errno : EIO, std::generic_category())));
  }
  return out;
}

Status removeAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(Error::system("remove", pathToUtf8(path), ec));
  return {};
}

}  // namespace tv
