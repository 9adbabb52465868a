/*
 * Reduces uploaded names to single path elements and sorts a folder's listing into an ebook and
 * audio parts. uploadName repairs a name by cutting it down, while entryIn repairs nothing and
 * refuses what doesn't fit. No state is shared, and only classifyBatch reads the disk.
 */
#include <algorithm>

#include "app/intake.h"
#include "base/file_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/folders.h"
#include "ui/audio_extensions.h"

namespace fs = std::filesystem;

namespace tv {

bool validBatchId(std::string_view id) { return !id.empty() && id.find_first_of("/\\.") == std::string_view::npos; }

std::string uploadName(std::string_view name) {
  // The drive goes first because "C:a.epub" has no separator for the later cut to find; "C:" alone
  // ends up empty and is refused below.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (const auto at = name.find_last_of("/\\"); at != std::string_view::npos) name.remove_prefix(at + 1);
  if (name.empty() || name == "." || name == "..") return "";
  return std::string(name);
}

std::optional<fs::path> entryIn(const fs::path& dir, std::string_view name) {
  if (!portableFileName(name)) return std::nullopt;
  const fs::path element = pathFromUtf8(std::string(name));
  if (element.has_root_name() || element.has_root_directory() || element.has_parent_path()) return std::nullopt;
  return dir / element;
}

std::optional<BatchFiles> classifyBatch(const fs::path& folder) {
  auto listed = platform::listFolder(folder);
  if (!listed) return std::nullopt;
  std::vector<std::string> names = std::move(*listed);
  // The order is by bytes, so "part10" comes before "part2"; both the audio order and the choice
  // among several ebooks rest on it.
  std::sort(names.begin(), names.end());
  BatchFiles files;
  for (const auto& name : names) {
    const std::string ext = toLower(fileExtension(name));
    if (ext == ".epub") {
      files.ebook = folder / pathFromUtf8(name);
    } else if (std::ranges::find(ui::kAudioExtensions, ext) != ui::kAudioExtensions.end()) {
      files.audio.push_back(folder / pathFromUtf8(name));
    }
  }
  return files;
}

std::string sentence(std::string_view fragment) {
  std::string s(fragment);
  // Only ASCII letters change, so a first character of several UTF-8 bytes stays whole. An empty
  // fragment gives ".".
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + ".";
}

std::string boardTitle(const std::string& epubTitle, const fs::path& ebook) {
  if (!epubTitle.empty()) return epubTitle;
  const std::string name = pathToUtf8(ebook.filename());
  // Only the last dot cuts: "vol.1.epub" gives "vol.1".
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace tv
