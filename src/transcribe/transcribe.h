// Transcription of one book's audio into its word list.
//
// The audio is cut with FFmpeg into chunks of 1200 seconds of 16 kHz mono PCM ("chunk.wav" in
// the work folder), each chunk is transcribed by the speech tool into "chunk.json", and the
// chunk's words, counted from the start of the whole audio, are stored at once as
// "words-%03d.json". A run that ends early (error, cancellation, end of the process) leaves
// those files, and the next run for the same work folder takes every readable one as done. When
// all chunks are done the word list is written in one replacing step. The work folder stays:
// the caller deletes it once it has recorded the word list, so that a crash before that costs
// only the rebuilding of words.json from the cached chunks.
//
// The speech tool runs in the work folder and is given only names it can open there: on Windows
// it reads its arguments in the ANSI code page, where the letters of a data folder such as
// "C:\Users\José\AppData\Local\Tavrune PC" do not survive. So it gets "chunk.wav" and "chunk",
// and the model relative to the work folder (see speechModelArgument).
//
// The length given is only FFmpeg's estimate, which may be far off (a VBR MP3 without a Xing
// header, MP3 files joined end to end): chunks are cut until the audio really ends. A cut that
// comes out shorter than a chunk (within kLeastChunkSeconds) is the last one, and one with less
// than kLeastChunkSeconds of audio is not transcribed at all (there is no word in it to hear).
// Where the audio ends is kept in the work folder (kAudioEndName), so that a resumed run whose
// chunks are all stored still knows it. The progress fraction counts the estimate's chunks, and
// one more whenever a full chunk is cut beyond them; the last report is 1.
//
// transcribe blocks the calling thread until the word list is written; progress is reported on
// the calling thread. A cancelled run returns an error for which isCancelled() is true.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"

namespace tv {

inline constexpr std::int64_t kChunkSeconds = 1200;

// Progress report: the fraction done, 0 to 1.
using Progress = std::function<void(double fraction)>;

// Where the decoded audio ends, written in the work folder once a cut has come out short.
inline constexpr const char* kAudioEndName = "audio-end.txt";
// Less audio than this in a cut is no chunk of its own; a full chunk may come out this much short.
inline constexpr double kLeastChunkSeconds = 1;

// A decoded length this close to the estimate keeps the estimate, which is exact to the
// millisecond where the cuts add up their rounding.
inline constexpr double kLengthSlackSeconds = 1;

// On success, the length of the audio in seconds as the cuts decoded it.
Result<double> transcribe(const Engine& engine, std::stop_token stop, const Progress& progress, double lengthSec,
                          const std::filesystem::path& audio, const std::filesystem::path& workDir,
                          const std::filesystem::path& wordsPath);

// Deletes what a run that ended early may leave of the chunk it was working on (the cut audio
// and the tool's transcript), keeping the finished chunks' word lists. Best effort.
void removePartialChunk(const std::filesystem::path& workDir);

// The number of chunks for an audio of lengthSec seconds: at least 1; a fraction of a second
// past a multiple of 1200 gets no chunk of its own.
std::int64_t chunkCount(double lengthSec);

// The speech tool's thread count for a machine with that many logical processors: all but one,
// at least 1 and at most 4.
unsigned threadCount(unsigned logicalProcessors);

// FFmpeg's arguments for cutting chunk index to out, and the speech tool's for transcribing it
// (model as the tool is to get it: see speechModelArgument).
std::vector<std::string> cutArgs(std::int64_t index, const std::filesystem::path& audio,
                                 const std::filesystem::path& out);
std::vector<std::string> whisperArgs(const std::string& model, const std::filesystem::path& chunk, unsigned threads,
                                     const std::filesystem::path& outBase);

// The model's path as the speech tool, run in workDir, is to get it: relative to workDir when
// that leads to the same file (a link on the way may make it lead elsewhere) and the tool can
// read it; otherwise the whole path in the form the tool can read (platform/narrow_argument.h).
// When there is no such form, the error names the setting to change: TAVRUNE_MODEL when the
// model's place came from it, else the data folder's (TAVRUNE_PC_DATA).
Result<std::string> speechModelArgument(const std::filesystem::path& model, const std::filesystem::path& workDir);

}  // namespace tv
