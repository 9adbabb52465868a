/*
 * Both operations use the error_code overloads of std::filesystem, so a file system failure
 * returns as an error naming the path rather than as an exception.
 */
#include "base/paths.h"
#include "platform/folders.h"

namespace fs = std::filesystem;

namespace tv::platform {

Result<std::vector<std::string>> listFolder(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  // A failed open or increment sets ec and ends the loop; names already gathered are then
  // discarded.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
    names.push_back(pathToUtf8(it->path().filename()));
  if (ec) return fail(Error::system("open", pathToUtf8(folder), ec));
  return names;
}

Status removeAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(Error::system("remove", pathToUtf8(path), ec));
  return {};
}

}  // namespace tv::platform
