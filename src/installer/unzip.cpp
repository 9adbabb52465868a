/*
 * Reads a zip archive through libzip and copies the entries that a rule picks to disk, one after
 * another. openArchive yields an owning handle; the loop in unzipSome then asks the rule for a
 * target by entry name, drops folders and unfit targets, and gives the rest to extractEntry. The
 * handle is shared by these steps and must outlive the entry names, which point into it. The two
 * rules at the end are plain functions of the name and touch no archive.
 */
#include "installer/unzip.h"

#include <zip.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "platform/file_writer.h"
#include "platform/zip/zip_source.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBytes = 256 * 1024;
constexpr zip_uint8_t kOpsysUnix = 3;
constexpr zip_uint32_t kDosFolder = 0x10;
// The Unix mode sits in the upper 16 bits of the attributes. For example 0x41ED0000 shifted right
// by 16 is 040755, and masked with 0170000 it leaves 0040000, a folder.
constexpr zip_uint32_t kUnixTypeMask = 0170000, kUnixFolder = 0040000;

struct ZipDiscard {
  // Discarding closes the archive without trying to write anything back, which suits a handle
  // opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};

Result<std::unique_ptr<zip_t, ZipDiscard>> openArchive(const fs::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* z = nullptr;
  if (zip_source_t* source = platform::zipFileSource(file, &error)) {
    z = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (z == nullptr) zip_source_free(source);  // still ours when the open failed
  }
  if (z == nullptr) {
    // The message is copied into the Error before zip_error_fini, because the text belongs to the
    // error object.
    Error e("open " + pathToUtf8(file) + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  return std::unique_ptr<zip_t, ZipDiscard>(z);
}

// Folders are told by the name's final "/" or, as some tools write them without it, by the
// folder bit of the entry's attributes.
bool isFolder(zip_t* z, zip_uint64_t i, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // When the attributes cannot be read, the entry counts as a file and stays eligible for
  // extraction.
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
  if (opsys == kOpsysUnix && ((attributes >> 16) & kUnixTypeMask) == kUnixFolder) return true;
  return (attributes & kDosFolder) != 0;
}

// Walks the target part by part: "whisper/a.dll" passes with "whisper" and "a.dll", while "a//b"
// and "a/" fail on an empty part.
bool safeTarget(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = target.find('/', start);
    // For the last part the length is npos, which substr cuts to what remains.
    const std::string_view part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Status extractEntry(zip_t* z, zip_uint64_t i, std::string_view name, const fs::path& path) {
  if (auto made = createDirs(path.parent_path()); !made) return made;
  zip_file_t* entry = zip_fopen_index(z, i, 0);
  if (entry == nullptr) return fail("open " + std::string(name) + ": " + zip_strerror(z));
  auto out = platform::FileWriter::create(path);
  if (!out) {
    zip_fclose(entry);
    return fail(out.error());
  }
  Status copied;
  std::vector<char> buf(kCopyBytes);
  // Status is true while no step has failed, so a read or write error ends the loop just as the
  // end of the entry does, and the close below is reached either way.
  while (copied) {
    const zip_int64_t got = zip_fread(entry, buf.data(), buf.size());
    if (got < 0) {
      copied = fail("read " + std::string(name) + ": " + zip_file_strerror(entry));
    } else if (got == 0) {
      break;
    } else {
      copied = out->write(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
  }
  // The entry is closed before any return, but its result is looked at only when the copy went
  // well, so the first error is the one reported.
  const int entryClosed = zip_fclose(entry);
  if (!copied) return copied;
  if (entryClosed != 0) {
    zip_error_t error;
    // zip_fclose returns a bare error code, and the entry is gone by now, so the text has to come
    // from a fresh error object.
    zip_error_init_with_code(&error, entryClosed);
    Error e("read " + std::string(name) + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  // The result of closing the output is the result of the extraction, so a failure that shows up
  // only there is not lost.
  return out->close();
}

}  // namespace

// Success means that no selected entry failed, not that something was written: a rule that picks
// nothing also succeeds.
Status unzipSome(const fs::path& archive, const fs::path& target, const ExtractRule& rule) {
  auto z = openArchive(archive);
  if (!z) return fail(z.error());
  const zip_int64_t count = zip_get_num_entries(z->get(), 0);
  for (zip_int64_t n = 0; n < count; ++n) {
    const auto i = static_cast<zip_uint64_t>(n);
    const char* stored = zip_get_name(z->get(), i, ZIP_FL_ENC_GUESS);
    if (stored == nullptr) continue;
    const std::string_view name(stored);
    const std::string to = rule(name);
    if (to.empty() || isFolder(z->get(), i, name) || !safeTarget(to)) continue;
    if (auto done = extractEntry(z->get(), i, name, target / pathFromUtf8(to)); !done) return done;
  }
  return {};
}

std::string whisperRule(std::string_view name) {
  constexpr std::string_view kFolder = "Release/";
  // whisper.cpp's licence, which travels with its binaries (inside Release/ it is taken below).
  if (name == "LICENSE" || name == "LICENSE.txt") return "whisper/LICENSE.txt";
  if (!name.starts_with(kFolder)) return {};
  const std::string_view rest = name.substr(kFolder.size());
  // An empty rest is the entry "Release/" itself; a further "/" means a subfolder, so
  // "Release/sub/x.dll" is left out.
  if (rest.empty() || rest.find('/') != std::string_view::npos) return {};
  return "whisper/" + std::string(rest);
}

std::string ffmpegRule(std::string_view name) {
  // Matching the end of the name leaves the top folder free: "x/bin/ffmpeg.exe" matches whatever
  // "x" is, while a bare "bin/ffmpeg.exe" does not.
  if (name.ends_with("/bin/ffmpeg.exe")) return "ffmpeg.exe";
  if (name.ends_with("/LICENSE")) return "ffmpeg-LICENSE.txt";
  return {};
}

}  // namespace tv
