// The engine installer: downloads the speech engine's files into the engine folder.
//
// The download table lists, in install order, each file with its display name, address,
// expected SHA-256, size and, for an archive, the rule that picks what to unpack. installEngine
// works through it: a row whose marker (the engine folder's ".FIRST16", the first 16 hex
// digits of its digest) exists is skipped, so an interrupted installation resumes at its first
// unfinished row and a row changed to another file downloads again. Each other row is fetched
// into "download.part", checked, then unpacked (archives) or moved under the last segment of
// its address (plain files), and its marker is written. Progress is reported as the row's
// display name and the fraction of the whole table's size done, ending with ("done", 1.0).
// The first failure ends the installation; rows finished before it keep their markers.
//
// Threads: installEngine blocks its caller for the whole installation and calls progress on
// that thread; two installations must not run on one folder at once (they share
// "download.part"), which the application's engine job ensures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/unzip.h"

namespace tv {

struct EngineDownload {
  std::string name;       // display name: the progress message and part of the error text
  std::string url;        // where the file is fetched from
  std::string sha256;     // the file's expected digest, 64 lower-case hex digits
  std::int64_t size = 0;  // weights the progress only; never compared with what arrives
  ExtractRule extract;    // for an archive; empty for a plain file
};

// The three rows, in install order: the speech engine and the audio tools (both Windows
// programs, ZIP archives) and the English speech model.
const std::vector<EngineDownload>& allEngineDownloads();
// The download table of this platform: all three rows on Windows, the model alone elsewhere,
// where the tools come from the system.
const std::vector<EngineDownload>& engineDownloadTable();

using InstallProgress = std::function<void(std::string_view message, double fraction)>;

// Installs every row of table into target. Errors: "couldn't download the NAME: CAUSE" for a
// failed download (its "download.part" removed); the platform's or the archive's own text for
// creating the folder, unpacking (then "download.part" stays) or moving a plain file; and
// Error::cancelled() once stop is requested during a download.
Status installEngine(std::stop_token stop, const std::filesystem::path& target, const InstallProgress& progress,
                     std::span<const EngineDownload> table = engineDownloadTable());

}  // namespace tv
