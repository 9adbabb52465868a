/*
 * Checks the arithmetic and the command lines that split a transcription into chunks: how many
 * 1200-second pieces a length gives, how many threads the engine gets, and the exact arguments for
 * cutting a piece and for hearing it. The functions are called directly with plain values, so no
 * tool is started. Argument lists are compared whole, so a change of order fails too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/processors.h"
#include "transcribe/transcribe.h"

namespace tv {
namespace {

TEST(ChunkCount, CoversTheAudioInTwentyMinuteChunks) {
  // A rest shorter than a second gets no chunk of its own: 1200.5 gives 1 and 2400.9 gives 2,
  // while 1201 gives 2. Negative and NaN lengths still give one chunk, and a huge length is capped
  // at 2147483647.
  const struct {
    double length;
    std::int64_t chunks;
  } cases[] = {{0, 1},    {1200, 1},  {1200.5, 1}, {1201, 2},         {2400.9, 2},
               {3600, 3}, {10800, 9}, {-5, 1},     {std::nan(""), 1}, {1e300, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(chunkCount(c.length), c.chunks) << c.length;
}

// All but one processor, at most four: past that the tool runs slower, not faster, on a
// machine with other work (bench/README.md).
TEST(ThreadCount, LeavesOneProcessorFreeAndTakesAtMostFour) {
  const struct { unsigned logical, threads; } cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {5, 4}, {6, 4}, {16, 4}};
  for (const auto& c : cases) EXPECT_EQ(threadCount(c.logical), c.threads) << c.logical;
  EXPECT_GE(platform::logicalProcessors(), 1u);
}

TEST(ChunkArgs, CutTheThirdChunkAtTwentyFourHundredSeconds) {
  const std::vector<std::string> want = {"-hide_banner", "-y", "-nostdin",    "-ss",       "2400",        "-t",
                                         "1200",         "-i", "/a/book.m4a", "-vn",       "-ar",         "16000",
                                         "-ac",          "1",  "-c:a",        "pcm_s16le", "/w/chunk.wav"};
  EXPECT_EQ(cutArgs(2, "/a/book.m4a", "/w/chunk.wav"), want);
  // Element 4 is the value after -ss, the chunk's index times 1200: 12 * 1200 = 14400.
  EXPECT_EQ(cutArgs(0, "a", "b")[4], "0");
  EXPECT_EQ(cutArgs(12, "a", "b")[4], "14400");
}

TEST(ChunkArgs, AskTheEngineForOneEnglishWordPerSegment) {
  const std::vector<std::string> want = {"-m",   "../e/ggml-base.en.bin",
                                         "-f",   "chunk.wav",
                                         "-l",   "en",
                                         "-t",   "7",
                                         "-ml",  "1",
                                         "-sow", "-oj",
                                         "-of",  "chunk",
                                         "-pp"};
  EXPECT_EQ(whisperArgs("../e/ggml-base.en.bin", "chunk.wav", 7, "chunk"), want);
}

}  // namespace
}  // namespace tv
