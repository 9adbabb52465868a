#include "library/move_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "platform/open_file.h"

namespace fs = std::filesystem;

namespace tv {

namespace {

// Creates with 0666 less the umask, the mode of files made by a copy.
std::FILE* openFile(const fs::path& p, bool write) { return platform::openFile(p, write ? "wb" : "rb"); }

Error systemError(const char* op, const fs::path& p) {
  return Error::system(op, pathToUtf8(p), std::error_code(errno ? errno : EIO, std::generic_category()));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Status copyBytes(std::FILE* in, const fs::path& src, std::FILE* out, const fs::path& dst) {
  std::vector<char> buf(1 << 20);
  while (true) {
    errno = 0;
    const std::size_t got = std::fread(buf.data(), 1, buf.size(), in);
    if (got > 0) {
      errno = 0;
      if (std::fwrite(buf.data(), 1, got, out) != got) return fail(systemError("write", dst));
    }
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
  File in(openFile(src, false));
  if (!in) return fail(systemError("open", src));
  errno = 0;
  std::FILE* out = openFile(dst, true);
  if (out == nullptr) return fail(systemError("open", dst));
  // Unbuffered: the copy already moves large blocks, and a write fault shows at its write.
  std::setvbuf(out, nullptr, _IONBF, 0);

  if (auto copied = copyBytes(in.get(), src, out, dst); !copied) {
    std::fclose(out);
    return copied;
  }
  errno = 0;
  if (std::fclose(out) != 0) return fail(systemError("close", dst));
  in.reset();
  fs::remove(src, ec);
  if (ec) return fail(Error::system("remove", pathToUtf8(src), ec));
  return {};
}

}  // namespace tv
