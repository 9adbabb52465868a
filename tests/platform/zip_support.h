// What the tests of libzip's output share: an archive of a few entries written through a given
// source, with a fixed time on every entry so that two writes of it can be compared byte for
// byte, and the entries of an archive on disk read back.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip/zip_source.h"

namespace tv::test {

struct ZipEntry {
  std::string name;
  std::string data;
  bool store = false;
};

// What zip_close made of it: ok, or libzip's error.
struct ZipOutcome {
  bool ok = false;
  int zipError = 0;
  int systemError = 0;
  std::string text;
};

// Bytes that do not deflate.
inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return s;
}

// A package of the read-aloud kind past a few MiB: a stored mimetype first, text deflated, a
// stored audio of fileBytes bytes, an entry of nothing and one of a single byte.
inline std::vector<ZipEntry> packageEntries(std::size_t fileBytes) {
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "<p id=\"w" + std::to_string(i) + "\">word</p>\n";
  return {
      {"mimetype", "application/epub+zip", true},
      {"EPUB/text/ch1.xhtml", text, false},
      {"EPUB/readaloud/audio.mp3", randomBytes(fileBytes, 7), true},
      {"EPUB/empty.css", "", false},
      {"EPUB/text/ch2.xhtml", randomBytes(1'500'000, 8), false},  // deflated, and as large
      {"EPUB/one", "x", true},
  };
}

// The sources of entries whose bytes come from elsewhere (a file, say), by entry name: each
// such entry gets the time its source's stat gives.
using EntrySources = std::map<std::string, std::function<zip_source_t*()>>;

// Writes entries in their order into a new archive through target (taken), and closes it.
inline ZipOutcome writeArchive(zip_source_t* target, const std::vector<ZipEntry>& entries,
                               const EntrySources& sources = {}) {
  ZipOutcome outcome;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* z = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) {
    outcome.zipError = zip_error_code_zip(&error);
    outcome.text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(target);
    return outcome;
  }
  zip_error_fini(&error);
  constexpr time_t kTime = 1'700'000'000;  // libzip would take the time of the add
  for (const ZipEntry& e : entries) {
    const auto from = sources.find(e.name);
    zip_source_t* data = from != sources.end() ? from->second() : zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = data ? zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      zip_source_free(data);
      outcome.text = zip_strerror(z);
      zip_discard(z);
      return outcome;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (from == sources.end()) zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), kTime, 0);
  }
  outcome.ok = zip_close(z) == 0;
  if (!outcome.ok) {
    zip_error_t* e = zip_get_error(z);
    outcome.zipError = zip_error_code_zip(e);
    outcome.systemError = zip_error_code_system(e);
    outcome.text = zip_strerror(z);
    zip_discard(z);
  }
  return outcome;
}

// Every entry of the archive at file, name and bytes, in the central directory's order, after
// libzip's consistency check; nothing when it does not open.
inline std::vector<std::pair<std::string, std::string>> readArchive(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = platform::zipFileSource(file, &error);
  zip_t* z = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (z == nullptr) {
    zip_source_free(source);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr || zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) break;
    std::string data(st.size, '\0');
    const zip_int64_t n = zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    if (n < 0) break;
    data.resize(static_cast<std::size_t>(n));
    entries.emplace_back(st.name, std::move(data));
  }
  zip_discard(z);
  return entries;
}

}  // namespace tv::test
