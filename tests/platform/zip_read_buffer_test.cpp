// The buffer in front of an entry's source: an archive with a file entry comes out exactly as
// with the file source alone, whatever the buffer's size against libzip's 8 KiB pieces, and a
// source below that fails or ends before its size fails the archive, which is then not written.
#include "platform/zip/zip_read_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "fakes/temp_dir.h"
#include "platform/zip/zip_source.h"
#include "zip_support.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using test::packageEntries;
using test::writeArchive;

// Three full buffers and a remainder, so the source is refilled several times and the last fill is
// a partial one.
constexpr std::size_t kAudioBytes = 3 * kZipReadBufferBytes + 12'345;

zip_source_t* writeSource(const fs::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zipWriteSource(file, &error);
  zip_error_fini(&error);
  return source;
}

// The file source alone (bufferBytes 0), or a buffer of that size over it.
zip_source_t* readSource(const fs::path& file, std::size_t bufferBytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zipFileSource(file, &error);
  if (bufferBytes != 0) source = bufferZipReads(source, &error, bufferBytes);
  zip_error_fini(&error);
  return source;
}

// The audio and the empty entry of entries read from files in dir through `source`.
test::EntrySources fromFiles(const fs::path& dir, std::vector<test::ZipEntry>& entries,
                             const std::function<zip_source_t*(const fs::path&)>& source) {
  test::EntrySources sources;
  for (auto& e : entries) {
    if (e.name != "EPUB/readaloud/audio.mp3" && e.name != "EPUB/empty.css") continue;
    const fs::path file = dir / fs::path(e.name).filename();
    // The file is written on the first call only. Its time goes into the archive through the
    // source's stat, so writing it again for a later case could change the archive's bytes. The
    // temporary stream closes at the end of the statement, before anything reads the file.
    if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << e.data;
    // This changes the caller's entries, and writeArchive then sees the stored flag. The empty
    // entry is otherwise marked for deflating.
    e.store = true;
    // Both are captured by value because the function outlives this loop and the call. Each use
    // makes a fresh source, which the archive it is added to takes over.
    sources[e.name] = [file, source] { return source(file); };
  }
  return sources;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(ZipReadBuffer, AnArchiveWithAFileEntryIsTheFileSourcesByteForByte) {
  test::TempDir tmp;
  const fs::path files = tmp / "files";
  fs::create_directory(files);
  auto entries = packageEntries(kAudioBytes);
  const fs::path reference = tmp / "reference.epub";
  ASSERT_TRUE(writeArchive(writeSource(reference), entries,
                           fromFiles(files, entries, [](const fs::path& f) { return readSource(f, 0); }))
                  .ok);
  const std::string expected = test::readText(reference);
  // The audio is stored and not deflated, so an archive no larger than it would lack some of it,
  // and comparing against such a reference would prove little.
  ASSERT_GT(expected.size(), kAudioBytes);

  struct Case {
    const char* name;
    std::size_t bufferBytes;  // 0: zipFileReadSource, the one the program uses
  };
  // At 8192 bytes a buffer holds exactly one of libzip's pieces; at 8191 a piece has to be put
  // together from two fills, and at one byte from thousands.
  for (const Case& c : {Case{"read-source", 0}, Case{"64KiB", 64 * 1024}, Case{"libzip's-piece", 8192},
                        Case{"a-byte-short-of-it", 8191}, Case{"one-byte", 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp / (std::string(c.name) + ".epub");
    const auto sources = fromFiles(files, entries, [&](const fs::path& f) {
      if (c.bufferBytes != 0) return readSource(f, c.bufferBytes);
      zip_error_t error;
      zip_error_init(&error);
      zip_source_t* source = zipFileReadSource(f, &error);
      zip_error_fini(&error);
      return source;
    });
    const test::ZipOutcome outcome = writeArchive(writeSource(out), entries, sources);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    const std::string bytes = test::readText(out);
    // Comparing inside EXPECT_TRUE keeps megabytes of binary out of a failure's message, which
    // gives the sizes and the first differing offset instead.
    EXPECT_TRUE(bytes == expected)
        << "sizes " << bytes.size() << " and " << expected.size() << ", first difference at "
        << std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end()).first - bytes.begin();
    // Equal bytes only show that both ways agree. Reading back shows that the shared result is a
    // consistent archive holding the right data.
    const auto back = test::readArchive(out);
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(back[i].second == entries[i].data) << entries[i].name;
  }
}

// A source below of `size` bytes by its stat that gives `delivered` of them and then ends, or
// fails with `error` there.
struct Tape {
  std::string bytes;
  std::size_t size = 0;
  std::size_t delivered = 0;
  int zipError = 0;  // 0: ends at delivered
  int systemError = 0;
  std::size_t at = 0;
  std::size_t largestRead = 0;
  zip_error_t error{};

  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<Tape*>(state);
    switch (cmd) {
      // Readable only, with no seeking, so the layers above must take the bytes from front to
      // back.
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_OPEN: t->at = 0; return 0;
      case ZIP_SOURCE_READ: {
        t->largestRead = std::max<std::size_t>(t->largestRead, len);
        // Bytes before the failing point are handed out first: a read that reaches past it gets a
        // short count, and the next one fails. Without an error that next read returns 0, the
        // normal end of a source.
        if (t->at == t->delivered && t->zipError != 0) {
          zip_error_set(&t->error, t->zipError, t->systemError);
          return -1;
        }
        const std::size_t n = std::min<std::size_t>(len, t->delivered - t->at);
        std::memcpy(data, t->bytes.data() + t->at, n);
        t->at += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = t->size;
        st->mtime = 1'700'000'000;
        // Only fields flagged here count. The size is the full one even when fewer bytes will
        // come, and that mismatch is what the short cases test.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&t->error, data, len);
      case ZIP_SOURCE_FREE: return 0;  // the test owns it
      default: zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

TEST(ZipReadBuffer, ASourceThatFailsOrEndsBeforeItsSizeFailsTheArchive) {
  constexpr std::size_t kBuffer = 64 * 1024;
  constexpr std::size_t kSize = kAudioBytes;
  struct Case {
    const char* name;
    std::size_t delivered;
    int zipError;  // of the source below
    int systemError;
    int expected;  // the archive's: 0 for a written one
  };
  // The short cases end inside a buffer, exactly at the end of the second one, before the first
  // byte and one byte before the end. With kBuffer at 65536, the second of them stops after 131072
  // bytes, where the shortfall shows only as an empty next fill.
  const Case cases[] = {
      {"whole", kSize, 0, 0, 0},
      {"cut short", kSize / 2 + 7, 0, 0, ZIP_ER_EOF},
      {"cut short at a buffer's end", 2 * kBuffer, 0, 0, ZIP_ER_EOF},
      {"empty", 0, 0, 0, ZIP_ER_EOF},
      {"a byte short", kSize - 1, 0, 0, ZIP_ER_EOF},
      {"a read error", kSize / 3, ZIP_ER_READ, EIO, ZIP_ER_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    Tape tape;
    tape.bytes = test::randomBytes(kSize, 3);
    tape.size = kSize;
    tape.delivered = c.delivered;
    tape.zipError = c.zipError;
    tape.systemError = c.systemError;
    zip_error_init(&tape.error);
    auto entries = packageEntries(kAudioBytes);
    // Entry 2 is the stored audio. Its bytes come from the tape, as writeArchive prefers a source
    // found under the entry's name; the data is set alike to keep the entry true to what is
    // written.
    entries[2].data = tape.bytes;
    const test::EntrySources sources{
        {entries[2].name,
         [&] { return bufferZipReads(zip_source_function_create(&Tape::call, &tape, nullptr), nullptr, kBuffer); }}};
    const fs::path out = tmp / "out.epub";
    const test::ZipOutcome outcome = writeArchive(writeSource(out), entries, sources);
    // The tape's error is read through its callback while the archive is being closed, so it may
    // be released only after writeArchive returns.
    zip_error_fini(&tape.error);
    if (c.expected == 0) {
      ASSERT_TRUE(outcome.ok) << outcome.text;
      const auto back = test::readArchive(out);
      ASSERT_EQ(back.size(), entries.size());
      EXPECT_TRUE(back[2].second == tape.bytes);
      // libzip asks for smaller pieces than this, so a largest read of 65536 shows that the buffer
      // fills itself whole and does not pass each request down.
      EXPECT_EQ(tape.largestRead, kBuffer) << "read from below a buffer at a time";
      continue;
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.zipError, c.expected) << outcome.text;
    // An early end has no system error behind it and expects 0, while the read error's EIO must
    // come up through the buffer unchanged.
    EXPECT_EQ(outcome.systemError, c.systemError);
    // The tape lives in memory and each case has its own folder, so whatever is found here was
    // left by the failed write.
    EXPECT_TRUE(namesIn(tmp.path()).empty()) << "neither the archive nor libzip's temporary file";
  }
}

}  // namespace
}  // namespace tv::platform
