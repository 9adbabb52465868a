// Pure pieces of book intake: checking a batch id, reducing an uploaded file's name to one
// safe element, joining such an element to its folder, and sorting a batch folder's files into
// the ebook and the audio parts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// A batch id is any non-empty text without "/", "\" or ".".
bool validBatchId(std::string_view id);

// The last element of a name given by the user's system, for either separator on every
// platform, with trailing separators and a leading drive name ignored. Empty when nothing
// usable is left: "", ".", ".." (which would name the batch folder or its parent).
std::string uploadName(std::string_view name);

// dir joined with name when that is an entry directly inside dir; nullopt for a name that
// would name dir itself or step out of it: "", ".", "..", one with a separator or a root, and
// on Windows one with a drive ("C:", "C:x"), which the join would put in place of dir; and,
// on every platform alike, for any name that portableFileName refuses (a control character,
// a name Windows reserves or alters, one over 200 bytes). Every batch folder and uploaded
// file is named through this.
std::optional<std::filesystem::path> entryIn(const std::filesystem::path& dir, std::string_view name);

struct BatchFiles {
  std::optional<std::filesystem::path> ebook;  // the ".epub" whose name sorts last
  std::vector<std::filesystem::path> audio;    // every audio part, in name order
};
// Classifies the files of a batch folder by their lower-cased extension; other files are
// ignored. Fails (nullopt) when the folder cannot be listed.
std::optional<BatchFiles> classifyBatch(const std::filesystem::path& folder);

// "that isn't an EPUB ebook" -> "That isn't an EPUB ebook."
std::string sentence(std::string_view fragment);

// The board title of a book: the ebook's own title, or its file name without the extension.
std::string boardTitle(const std::string& epubTitle, const std::filesystem::path& ebook);

}  // namespace tv
