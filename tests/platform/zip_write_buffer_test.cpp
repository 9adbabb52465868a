// The buffer in front of libzip's output: an archive larger than the buffer comes out exactly as
// the file source writes it, writes, seeks and tells land where they would without it, and a
// write the layer below refuses still fails the archive with that layer's error.
#include "platform/zip/zip_write_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "fakes/temp_dir.h"
#include "platform/zip/zip_source.h"
#include "zip_support.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using test::packageEntries;
using test::writeArchive;

constexpr std::size_t kAudioBytes = 3 * kZipWriteBufferBytes + 12'345;

zip_source_t* fileSource(const fs::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zipFileSource(file, &error);
  zip_error_fini(&error);
  return source;
}

// zipWriteSource itself (bufferBytes 0), or a buffer of that size over the file source.
zip_source_t* bufferedSource(const fs::path& file, std::size_t bufferBytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = bufferBytes == 0 ? zipWriteSource(file, &error)
                                          : bufferZipWrites(zipFileSource(file, &error), file, &error, bufferBytes);
  zip_error_fini(&error);
  return source;
}

std::string firstDifference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(at.first - a.begin());
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// libzip writes each entry's local header, then its data, then goes back to the header to put
// in the sizes and CRC: the buffer must hand its bytes on before each of those seeks and tells.
TEST(ZipWriteBuffer, AnArchivePastTheBufferIsTheFileSourcesByteForByte) {
  test::TempDir tmp;
  const auto entries = packageEntries(kAudioBytes);
  const fs::path reference = tmp / "reference.epub";
  ASSERT_TRUE(writeArchive(fileSource(reference), entries).ok);
  const std::string expected = test::readText(reference);
  ASSERT_GT(expected.size(), 4 * kZipWriteBufferBytes);

  struct Case {
    const char* name;
    std::size_t bufferBytes;
  };
  std::set<std::string> written{"reference.epub"};
  for (const Case& c : {Case{"write-source", 0}, Case{"64KiB", 64 * 1024}, Case{"one-byte", 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp / (std::string(c.name) + ".epub");
    const test::ZipOutcome outcome = writeArchive(bufferedSource(out, c.bufferBytes), entries);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    const std::string bytes = test::readText(out);
    EXPECT_TRUE(bytes == expected) << firstDifference(bytes, expected);

    const auto back = test::readArchive(out);
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(back[i].first, entries[i].name);
      EXPECT_TRUE(back[i].second == entries[i].data) << entries[i].name;
    }
    written.insert(out.filename().string());
    EXPECT_EQ(namesIn(tmp.path()), written);  // libzip's temporary file went into place
  }
}

// The source driven directly, against a model of the file: writes smaller than the buffer,
// as large as it and larger, with seeks from the start, the position and the end between them.
TEST(ZipWriteBuffer, SeeksAndTellsCountTheBytesItHolds) {
  test::TempDir tmp;
  const fs::path file = tmp / "out.zip";
  constexpr std::size_t kBuffer = 16;
  zip_source_t* source = bufferedSource(file, kBuffer);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(zip_source_begin_write(source), 0);

  struct Step {
    char op;  // 'w' writes `n` new bytes, 's' seeks to `offset` from `whence`, 't' tells
    std::size_t n = 0;
    zip_int64_t offset = 0;
    int whence = SEEK_SET;
  };
  const Step steps[] = {
      {'w', 10},
      {'t'},
      {'w', 20},
      {'t'},
      {'s', 0, 4, SEEK_SET},
      {'w', 2},
      {'t'},
      {'s', 0, 0, SEEK_END},
      {'t'},
      {'w', 3},
      {'s', 0, -5, SEEK_CUR},
      {'w', 2},
      {'t'},
      {'w', 16},
      {'w', 1},
      {'s', 0, -40, SEEK_END},
      {'w', kBuffer - 1},
      {'w', 5},
      {'t'},
      {'s', 0, 0, SEEK_END},
      {'w', 7},
  };
  std::string model;
  std::size_t at = 0;
  char next = 'a';
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.op == 'w') {
      std::string bytes(s.n, '\0');
      for (char& c : bytes) c = next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      ASSERT_EQ(zip_source_write(source, bytes.data(), bytes.size()), static_cast<zip_int64_t>(s.n));
      if (model.size() < at + s.n) model.resize(at + s.n);
      model.replace(at, s.n, bytes);
      at += s.n;
    } else if (s.op == 's') {
      ASSERT_EQ(zip_source_seek_write(source, s.offset, s.whence), 0);
      const auto base = static_cast<zip_int64_t>(s.whence == SEEK_SET ? 0 : s.whence == SEEK_CUR ? at : model.size());
      at = static_cast<std::size_t>(base + s.offset);
    } else {
      EXPECT_EQ(zip_source_tell_write(source), static_cast<zip_int64_t>(at));
    }
  }
  ASSERT_EQ(zip_source_commit_write(source), 0);
  zip_source_free(source);
  EXPECT_EQ(test::readText(file), model);
}

// A layer below that refuses a write past `limit` bytes with "no space left", as a full disk
// does, and counts the writes it is given.
struct Disk {
  std::string bytes;
  std::size_t at = 0;
  std::size_t limit = SIZE_MAX;
  int writes = 0;
  bool committed = false;
  bool rolledBack = false;
  zip_error_t error{};

  static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* d = static_cast<Disk*>(state);
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT:
        zip_error_set(&d->error, ZIP_ER_READ, ENOENT);  // no archive there yet
        return -1;
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&d->error, data, len);
      case ZIP_SOURCE_BEGIN_WRITE: return 0;
      case ZIP_SOURCE_WRITE:
        ++d->writes;
        if (d->at + len > d->limit) {
          zip_error_set(&d->error, ZIP_ER_WRITE, ENOSPC);
          return -1;
        }
        if (d->bytes.size() < d->at + len) d->bytes.resize(d->at + len);
        d->bytes.replace(d->at, len, static_cast<const char*>(data), len);
        d->at += len;
        return static_cast<zip_int64_t>(len);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(d->at, d->bytes.size(), data, len, &d->error);
        if (to < 0) return -1;
        d->at = static_cast<std::size_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(d->at);
      case ZIP_SOURCE_COMMIT_WRITE: d->committed = true; return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE: d->rolledBack = true; return 0;
      case ZIP_SOURCE_FREE: return 0;  // the test owns it
      default: zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

zip_source_t* bufferOver(Disk& disk, std::size_t bufferBytes) {
  zip_error_init(&disk.error);
  zip_source_t* below = zip_source_function_create(&Disk::call, &disk, nullptr);
  return bufferZipWrites(below, "unused.zip", nullptr, bufferBytes);
}

TEST(ZipWriteBuffer, AWriteRefusedBelowFailsTheArchiveWithItsError) {
  test::TempDir tmp;
  const auto entries = packageEntries(kAudioBytes);
  const fs::path reference = tmp / "reference.epub";
  ASSERT_TRUE(writeArchive(fileSource(reference), entries).ok);
  const std::string expected = test::readText(reference);

  constexpr std::size_t kBuffer = 64 * 1024;
  Disk whole;
  ASSERT_TRUE(writeArchive(bufferOver(whole, kBuffer), entries).ok);
  EXPECT_TRUE(whole.committed);
  EXPECT_TRUE(whole.bytes == expected) << firstDifference(whole.bytes, expected);
  // A write per full buffer, and the headers libzip goes back to.
  EXPECT_LE(whole.writes, static_cast<int>(expected.size() / kBuffer + 4 * entries.size() + 2));

  struct Case {
    const char* where;
    std::size_t limit;
  };
  for (const Case& c : {Case{"in the audio", kAudioBytes / 2}, Case{"in the last bytes", expected.size() - 1}}) {
    SCOPED_TRACE(c.where);
    Disk full;
    full.limit = c.limit;
    const test::ZipOutcome outcome = writeArchive(bufferOver(full, kBuffer), entries);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.zipError, ZIP_ER_WRITE);
    EXPECT_EQ(outcome.systemError, ENOSPC);
    EXPECT_EQ(outcome.text, "Write error: " + std::string(std::strerror(ENOSPC)));
    EXPECT_TRUE(full.rolledBack);
    EXPECT_FALSE(full.committed);
  }
}

}  // namespace
}  // namespace tv::platform
