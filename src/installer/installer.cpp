#include "installer/installer.h"

#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "installer/download.h"
#include "platform/file_writer.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

EngineDownload speechEngine() {
  return {"speech engine", "https://github.com/ggml-org/whisper.cpp/releases/download/v1.9.2/whisper-bin-x64.zip",
          "49dcc16de826f20bd53d44f947a1ae49dfa81f86cad67a64d80820cb192d674a", 8194445, whisperRule};
}

EngineDownload audioTools() {
  return {"audio tools", "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-9.1-essentials_build.zip",
          "b9bbbb3acece000cbeec994f856649354e52c773807841e78908374b24d658fd", 119467219, ffmpegRule};
}

EngineDownload speechModel() {
  return {"English speech model",
          "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
          "ggml-base.en.bin",
          "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002",
          147964211,
          {}};
}

bool markerExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

// The last segment of the address's path, query and fragment left off; "" when it names no
// plain file (ends in "/", or is "." or "..", or would be a path on Windows).
std::string lastSegment(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const std::size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};  // a bare host
  const std::string_view name = url.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\:") != std::string_view::npos) return {};
  return std::string(name);
}

Status moveInPlace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(Error::system("rename", pathToUtf8(from) + " " + pathToUtf8(to), ec));
  return {};
}

}  // namespace

const std::vector<EngineDownload>& allEngineDownloads() {
  static const std::vector<EngineDownload> table{speechEngine(), audioTools(), speechModel()};
  return table;
}

const std::vector<EngineDownload>& engineDownloadTable() {
#ifdef _WIN32
  return allEngineDownloads();
#else
  // The speech engine and audio tools rows are Windows programs. Elsewhere whisper-cli and
  // FFmpeg come from the system (a package, or a build of whisper.cpp), where findEngine looks
  // for them on PATH; only the model is downloaded.
  static const std::vector<EngineDownload> table{allEngineDownloads().back()};
  return table;
#endif
}

Status installEngine(std::stop_token stop, const fs::path& target, const InstallProgress& progress,
                     std::span<const EngineDownload> table) {
  if (auto made = createDirs(target); !made) return made;
  double total = 0;
  for (const EngineDownload& row : table) total += static_cast<double>(row.size);
  auto report = [&](std::string_view message, double fraction) {
    if (progress) progress(message, fraction);
  };

  double done = 0;
  for (const EngineDownload& row : table) {
    const fs::path marker = target / pathFromUtf8("." + row.sha256.substr(0, 16));
    if (markerExists(marker)) {
      done += static_cast<double>(row.size);
      continue;
    }
    const fs::path part = target / "download.part";
    auto fetched = fetch(stop, row.url, part, row.sha256, [&](std::int64_t received) {
      report(row.name, total > 0 ? (done + static_cast<double>(received)) / total : 0);
    });
    if (!fetched) {
      std::error_code ec;
      fs::remove(part, ec);
      return fail(Error::wrap(format("couldn't download the %s: %w", {row.name}), fetched.error()));
    }
    if (row.extract) {
      if (auto unpacked = unzipSome(part, target, row.extract); !unpacked) return unpacked;
      std::error_code ec;
      fs::remove(part, ec);
    } else {
      const std::string name = lastSegment(row.url);
      if (name.empty()) return fail("no file name in the address " + row.url);
      if (auto moved = moveInPlace(part, target / pathFromUtf8(name)); !moved) return moved;
    }
    // Without its marker the row is only fetched again by the next run.
    (void)platform::writeFileSynced(marker, "");
    done += static_cast<double>(row.size);
  }
  report("done", 1.0);
  return {};
}

}  // namespace tv
