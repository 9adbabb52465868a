/*
 * Chooses by the file name's extension alone whether the audio goes in untouched or through
 * FFmpeg; the file itself isn't opened for that. A conversion blocks until the tool ends, and its
 * output lines are turned into progress on the way.
 */
#include "readaloud/package_audio.h"

#include "base/paths.h"
#include "base/text.h"
#include "platform/narrow_argument.h"
#include "transcribe/prepare.h"
#include "transcribe/tool.h"

namespace tv {

std::optional<std::string> coreAudioType(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(fileName.substr(dot + 1));
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a" || ext == "m4b" || ext == "mp4") return "audio/mp4";
  return std::nullopt;
}

std::vector<std::string> conversionArgs(const std::filesystem::path& in, const std::filesystem::path& out) {
  // Only the first audio stream is taken, so cover pictures stay out. "-y" overwrites a file left
  // by an earlier run, "-f mp4" sets the container whatever out is called, and "pipe:1" sends the
  // progress lines to standard output, where onLine gets them.
  return {"-hide_banner",
          "-y",
          "-nostdin",
          "-i",
          platform::fileArgument(in),
          "-map",
          "0:a:0",
          "-vn",
          "-c:a",
          "aac",
          "-b:a",
          "96k",
          "-f",
          "mp4",
          "-progress",
          "pipe:1",
          "-nostats",
          platform::fileArgument(out)};
}

Result<PackageAudio> packageAudio(const std::filesystem::path& ffmpeg, const std::filesystem::path& audio,
                                  double seconds, const std::filesystem::path& converted, const std::stop_token& stop,
                                  const std::function<void(double)>& progress) {
  if (auto type = coreAudioType(pathToUtf8(audio.filename()))) return PackageAudio{audio, *type, seconds};
  auto onLine = [&](std::string_view line) {
    if (auto f = joinProgress(line, seconds); f && progress) progress(*f);
  };
  if (auto ran = runTool(stop, ffmpeg, conversionArgs(audio, converted), onLine); !ran) {
    // Passed on unwrapped, so that a stop isn't reported as a failed conversion.
    if (ran.error().isCancelled()) return fail(ran.error());
    return fail(Error::wrap("couldn't convert the audio: %w", ran.error()));
  }
  return PackageAudio{converted, "audio/mp4", seconds};
}

}  // namespace tv
