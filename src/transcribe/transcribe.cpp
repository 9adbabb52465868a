#include "transcribe/transcribe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "base/files.h"
#include "base/paths.h"
#include "platform/file_writer.h"
#include "platform/narrow_argument.h"
#include "platform/processors.h"
#include "platform/system.h"
#include "transcribe/tool.h"
#include "transcribe/whisper.h"
#include "transcribe/words.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

// Far above any chunk's transcript or word list (a 20-minute chunk holds a few thousand words),
// low enough that a runaway file cannot exhaust memory.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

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

unsigned threadCount(unsigned logical) { return logical > 1 ? logical - 1 : 1; }

std::vector<std::string> cutArgs(std::int64_t index, const fs::path& audio, const fs::path& out) {
  return {"-hide_banner", "-y",  "-nostdin", "-ss", std::to_string(index * kChunkSeconds),
          "-t",           std::to_string(kChunkSeconds), "-i",      platform::fileArgument(audio),
          "-vn",          "-ar", "16000",    "-ac", "1", "-c:a", "pcm_s16le", platform::fileArgument(out)};
}

std::vector<std::string> whisperArgs(const std::string& model, const fs::path& chunk,
                                     unsigned threads, const fs::path& outBase) {
  return {"-m", model, "-f", pathToUtf8(chunk), "-l", "en",
          "-t", std::to_string(threads),  "-ml", "1", "-sow", "-oj", "-of", pathToUtf8(outBase),
          "-pp"};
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
    return fail(format(
        "the speech engine cannot read the path of the speech model (%s), as it holds letters "
        "outside A-Z; set TAVRUNE_MODEL to a model file whose path has only plain letters "
        "(for instance C:\\Models\\ggml-base.en.bin) and start the program again",
        {pathToUtf8(model)}));
  }
  return fail(format(
      "the speech engine cannot read the path of the speech model (%s), as it holds letters "
      "outside A-Z; set TAVRUNE_PC_DATA to a data folder whose path has only plain letters "
      "(for instance C:\\TavruneData) and start the program again",
      {pathToUtf8(model)}));
}

Status transcribe(const Engine& engine, std::stop_token stop, const Progress& progress,
                  double lengthSec, const fs::path& audio, const fs::path& workDir,
                  const fs::path& wordsPath) {
  static const std::regex progressPattern(R"(progress = +(\d+)%)");
  auto report = [&progress](double f) {
    if (progress) progress(f);
  };
  if (auto ok = createDirs(workDir); !ok) return ok;
  const std::int64_t n = chunkCount(lengthSec);
  const double chunks = static_cast<double>(n);
  const unsigned threads = threadCount(platform::logicalProcessors());
  const fs::path chunkWav = workDir / "chunk.wav";
  const fs::path transcriptPath = workDir / "chunk.json";
  // Checked before any chunk is cut, so that a path the tool cannot read fails at once.
  const auto model = speechModelArgument(engine.model, workDir);
  if (!model) return fail(model.error());
  const std::vector<std::string> speechArgs = whisperArgs(*model, "chunk.wav", threads, "chunk");
  std::vector<TimedWord> all;

  for (std::int64_t i = 0; i < n; ++i) {
    const double done = static_cast<double>(i);
    const fs::path cache = cachePath(workDir, i);
    if (auto text = readFile(cache, kReadLimit)) {
      if (auto words = parseWords(*text)) {
        all.insert(all.end(), words->begin(), words->end());
        report((done + 1) / chunks);
        continue;
      }
    }
    if (auto ok = runTool(stop, engine.ffmpeg, cutArgs(i, audio, chunkWav)); !ok) return ok;
    // The speech tool exits 0 without a transcript when it cannot decode the audio: a
    // transcript left by an earlier run (killed before it was cached) must not be taken for
    // this chunk's.
    std::error_code gone;
    fs::remove(transcriptPath, gone);
    if (gone) return fail(Error::system("remove", pathToUtf8(transcriptPath), gone));
    auto onLine = [&](std::string_view line) {
      std::match_results<std::string_view::const_iterator> m;
      if (!std::regex_search(line.begin(), line.end(), m, progressPattern)) return;
      double percent = 0;
      try {
        percent = std::stod(m.str(1));
      } catch (const std::exception&) {
        return;  // a number beyond any double; no real progress line
      }
      report((done + percent / 100) / chunks);
    };
    if (auto ok = runWhisper(stop, engine.whisper, speechArgs, onLine, workDir); !ok) {
      return ok;
    }
    auto transcript = readFile(transcriptPath, kReadLimit);
    if (!transcript) {
      return fail(Error::wrap("the speech engine wrote no transcript: %w", transcript.error()));
    }
    auto words = parseWhisper(*transcript, static_cast<double>(i * kChunkSeconds));
    if (!words) return fail(words.error());
    if (auto ok = platform::writeFileAtomic(cache, formatWords(*words)); !ok) return ok;
    std::error_code ec;
    fs::remove(chunkWav, ec);
    fs::remove(transcriptPath, ec);
    all.insert(all.end(), words->begin(), words->end());
    report((done + 1) / chunks);
  }
  return platform::writeFileAtomic(wordsPath, formatWords(all));
}

}  // namespace tv
