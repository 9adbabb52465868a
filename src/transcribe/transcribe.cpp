#include "transcribe/transcribe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/paths.h"
#include "platform/file_writer.h"
#include "platform/narrow_argument.h"
#include "platform/processors.h"
#include "platform/system.h"
#include "transcribe/tool.h"
#include "transcribe/wav_length.h"
#include "transcribe/whisper.h"
#include "transcribe/words.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

// Far above any chunk's transcript or word list (a 20-minute chunk holds a few thousand words),
// low enough that a runaway file cannot exhaust memory.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

std::optional<double> readAudioEnd(const fs::path& path) {
  const auto text = readFile(path, 64);
  if (!text) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || ptr != text->data() + text->size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

Status writeAudioEnd(const fs::path& path, double seconds) {
  std::string text;
  appendJsonNumber(text, seconds);
  return platform::writeFileAtomic(path, text);
}

fs::path cachePath(const fs::path& workDir, std::int64_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "words-%03lld.json", static_cast<long long>(index));
  return workDir / name;
}

}  // namespace

std::int64_t chunkCount(double lengthSec) {
  constexpr double chunk = static_cast<double>(kChunkSeconds);
  const double n = std::trunc(((lengthSec + chunk) - 1) / chunk);
  if (!(n >= 1)) return 1;  // also NaN
  // A length no audio can have; keeps the conversion defined.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int64_t>(std::min(n, kMax));
}

unsigned threadCount(unsigned logical) {
  // Past four threads whisper.cpp's CPU code gains little, and on a machine with other work its
  // spinning threads make it many times slower (bench/README.md).
  constexpr unsigned kMost = 4;
  return std::clamp(logical > 1 ? logical - 1 : 1, 1u, kMost);
}

std::vector<std::string> cutArgs(std::int64_t index, const fs::path& audio, const fs::path& out) {
  return {"-hide_banner",
          "-y",
          "-nostdin",
          "-ss",
          std::to_string(index * kChunkSeconds),
          "-t",
          std::to_string(kChunkSeconds),
          "-i",
          platform::fileArgument(audio),
          "-vn",
          "-ar",
          "16000",
          "-ac",
          "1",
          "-c:a",
          "pcm_s16le",
          platform::fileArgument(out)};
}

std::vector<std::string> whisperArgs(const std::string& model, const fs::path& chunk, unsigned threads,
                                     const fs::path& outBase) {
  return {"-m",   model, "-f",  pathToUtf8(chunk),   "-l", "en", "-t", std::to_string(threads), "-ml", "1",
          "-sow", "-oj", "-of", pathToUtf8(outBase), "-pp"};
}

Result<std::string> speechModelArgument(const fs::path& model, const fs::path& workDir) {
  std::error_code ec;
  const fs::path whole = fs::absolute(model, ec).lexically_normal();
  if (ec) return pathToUtf8(model);  // no folder to resolve it in: the tool will say what is wrong
  const fs::path work = fs::absolute(workDir, ec).lexically_normal();
  if (!ec) {
    // Worked out on the names alone, so a link on the way could make ".." lead elsewhere.
    const fs::path relative = whole.lexically_relative(work);
    if (!relative.empty() && fs::equivalent(work / relative, whole, ec) && !ec) {
      if (auto arg = platform::narrowArgument(relative)) return *arg;
    }
  }
  if (auto arg = platform::narrowArgument(whole)) return *arg;
  // The setting the model's place came from is the one to change.
  if (!platform::getEnv("TAVRUNE_MODEL").value_or("").empty()) {
    return fail(format("the speech engine cannot read the path of the speech model (%s), as it holds letters "
                       "outside A-Z; set TAVRUNE_MODEL to a model file whose path has only plain letters "
                       "(for instance C:\\Models\\ggml-base.en.bin) and start the program again",
                       {pathToUtf8(model)}));
  }
  return fail(format("the speech engine cannot read the path of the speech model (%s), as it holds letters "
                     "outside A-Z; set TAVRUNE_PC_DATA to a data folder whose path has only plain letters "
                     "(for instance C:\\TavruneData) and start the program again",
                     {pathToUtf8(model)}));
}

Result<double> transcribe(const Engine& engine, std::stop_token stop, const Progress& progress, double lengthSec,
                          const fs::path& audio, const fs::path& workDir, const fs::path& wordsPath) {
  static const std::regex progressPattern(R"(progress = +(\d+)%)");
  double reported = 0;
  auto report = [&](double f) {
    reported = f;
    if (progress) progress(f);
  };
  if (auto ok = createDirs(workDir); !ok) return fail(ok.error());
  const std::int64_t estimated = chunkCount(lengthSec);
  double chunks = static_cast<double>(estimated);
  const unsigned threads = threadCount(platform::logicalProcessors());
  const fs::path chunkWav = workDir / "chunk.wav";
  const fs::path transcriptPath = workDir / "chunk.json";
  const fs::path endPath = workDir / kAudioEndName;
  // Checked before any chunk is cut, so that a path the tool cannot read fails at once.
  const auto model = speechModelArgument(engine.model, workDir);
  if (!model) return fail(model.error());
  const std::vector<std::string> speechArgs = whisperArgs(*model, "chunk.wav", threads, "chunk");
  std::vector<TimedWord> all;
  // Where the audio ends, once a cut has come out short (kept in the work folder, so that a
  // resumed run whose chunks are all stored still knows it).
  std::optional<double> end = readAudioEnd(endPath);
  if (end) chunks = std::floor((*end - kLeastChunkSeconds) / kChunkSeconds) + 1;

  for (std::int64_t i = 0;; ++i) {
    const double done = static_cast<double>(i);
    const double startSec = static_cast<double>(i * kChunkSeconds);
    if (end && *end - startSec < kLeastChunkSeconds) break;
    const fs::path cache = cachePath(workDir, i);
    if (auto text = readFile(cache, kReadLimit)) {
      if (auto words = parseWords(*text)) {
        all.insert(all.end(), words->begin(), words->end());
        if (!end && done + 1 >= chunks) chunks = done + 2;  // the end is not known yet
        report((done + 1) / chunks);
        continue;
      }
    }
    if (auto ok = runTool(stop, engine.ffmpeg, cutArgs(i, audio, chunkWav)); !ok) return fail(ok.error());
    // A WAV that cannot be measured (never one of FFmpeg's) is taken to be as long as the
    // estimate says.
    const double estimate = i + 1 < estimated ? kChunkSeconds : lengthSec - startSec;
    const double heard = wavSeconds(chunkWav).value_or(std::clamp(estimate, 0.0, static_cast<double>(kChunkSeconds)));
    if (heard < kChunkSeconds - kLeastChunkSeconds) {
      end = startSec + heard;
      if (auto ok = writeAudioEnd(endPath, *end); !ok) return fail(ok.error());
      chunks = heard < kLeastChunkSeconds ? done : done + 1;
      if (heard < kLeastChunkSeconds) {
        std::error_code ec;
        fs::remove(chunkWav, ec);
        break;
      }
    } else if (done + 1 >= chunks) {
      chunks = done + 2;
    }
    // The speech tool exits 0 without a transcript when it cannot decode the audio: a
    // transcript left by an earlier run (killed before it was cached) must not be taken for
    // this chunk's.
    std::error_code gone;
    fs::remove(transcriptPath, gone);
    if (gone) return fail(Error::system("remove", pathToUtf8(transcriptPath), gone));
    std::string reason;  // the tool's own word on what went wrong, if it gave one
    auto onLine = [&](std::string_view line) {
      if (reason.empty()) reason = toolErrorReason(line);
      std::match_results<std::string_view::const_iterator> m;
      if (!std::regex_search(line.begin(), line.end(), m, progressPattern)) return;
      double percent = 0;
      try {
        percent = std::stod(m.str(1));
      } catch (const std::exception&) {
        return;  // a number beyond any double; no real progress line
      }
      // The tool prints past 100% when its last window runs past the input's end.
      report((done + std::clamp(percent, 0.0, 100.0) / 100) / chunks);
    };
    // Running from here on, before the tool's first progress line.
    report(done / chunks);
    if (auto ok = runWhisper(stop, engine.whisper, speechArgs, onLine, workDir); !ok) {
      return fail(ok.error());
    }
    auto transcript = readFile(transcriptPath, kReadLimit);
    if (!transcript) {
      // It exits 0 without one for audio it cannot decode, and says why.
      if (!reason.empty()) return fail(format("the speech engine wrote no transcript: %s", {reason}));
      return fail(Error::wrap("the speech engine wrote no transcript: %w", transcript.error()));
    }
    auto words = parseWhisper(*transcript, startSec);
    if (!words) return fail(words.error());
    clampToChunk(*words, startSec, startSec + heard);
    if (auto ok = platform::writeFileAtomic(cache, formatWords(*words)); !ok) return fail(ok.error());
    std::error_code ec;
    fs::remove(chunkWav, ec);
    fs::remove(transcriptPath, ec);
    all.insert(all.end(), words->begin(), words->end());
    report((done + 1) / chunks);
  }
  if (reported < 1) report(1);
  if (auto ok = platform::writeFileAtomic(wordsPath, formatWords(all)); !ok) return fail(ok.error());
  return *end;
}

void removePartialChunk(const fs::path& workDir) {
  std::error_code ec;
  fs::remove(workDir / "chunk.wav", ec);
  fs::remove(workDir / "chunk.json", ec);
}

}  // namespace tv
