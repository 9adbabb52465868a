/*
 * Turns library books into the JSON text that describes them to a phone. makePairDto copies a
 * book's fields into plain values and derives the offered file names and types; encodePairs then
 * walks those values, nesting one writer helper in another over a single JsonWriter. Nothing is
 * kept between calls, and the order of the writer calls alone fixes the order of the keys.
 */
#include "share/pairs_document.h"

#include <array>
#include <utility>

#include "base/file_name.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace tv {

namespace {

// Limits the base alone: the extension is added after the cut, so a full name can be longer.
constexpr std::size_t kMaxBaseNameBytes = 80;

bool refusedInFileNames(char32_t c) {
  if (c < 32) return true;
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

void writeFile(JsonWriter& w, const FileDto& f) {
  w.beginObject();
  w.key("name").string(f.name);
  w.key("bytes").integer(f.bytes);
  w.key("sha256").string(f.sha256);
  w.key("type").string(f.type);
  w.endObject();
}

void writeMap(JsonWriter& w, const MapDto& m) {
  w.beginObject();
  w.key("bytes").integer(m.bytes);
  w.key("sha256").string(m.sha256);
  w.key("format").string(m.format);
  // Tests presence, not value, so a rate of 0 is still written.
  if (m.matchRate) w.key("matchRate").number(*m.matchRate);
  if (!m.source.empty()) w.key("source").string(m.source);
  w.endObject();
}

void writePair(JsonWriter& w, const PairDto& p) {
  w.beginObject();
  w.key("pairId").string(p.pairId);
  w.key("title").string(p.title);
  if (!p.author.empty()) w.key("author").string(p.author);
  w.key("durationSec").number(p.durationSec);
  if (!p.syncedAt.isZero()) w.key("syncedAt").string(formatUtcSeconds(p.syncedAt));
  // The key must come directly before the helper call, whose object becomes its value.
  w.key("book");
  writeFile(w, p.book);
  w.key("audio");
  writeFile(w, p.audio);
  w.key("transcript");
  writeMap(w, p.transcript);
  w.endObject();
}

}  // namespace

std::string contentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"},
      {"mp3", "audio/mpeg"},
      {"mp4", "audio/mp4"},
      {"m4a", "audio/mp4"},
      {"m4b", "audio/mp4"},
      {"aac", "audio/mp4"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"epub", "application/epub+zip"},
  }};
  const std::string_view dotted = fileExtension(name);
  // The table holds lower-case extensions without the dot: "Novel.EPUB" gives ".EPUB", then
  // "epub". A bare "mp3" is looked up whole.
  const std::string ext = toLower(dotted.empty() ? name : dotted.substr(1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::string offeredBaseName(std::string_view title) {
  std::string name;
  name.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    char32_t c;
    const auto n = decodeUtf8(title, i, c);
    // Stepping one byte here keeps the loop moving, since n is 0.
    if (n == 0) {
      // A byte that is no character is kept; the JSON writer shows it as U+FFFD.
      name.push_back(title[i++]);
      continue;
    }
    if (refusedInFileNames(c)) {
      name.push_back('-');
    } else {
      name.append(title.substr(i, n));
    }
    i += n;
  }
  // Bytes, not characters: phones and file systems limit names by bytes, and the cut may split a
  // character, which then reaches the phone as U+FFFD.
  if (name.size() > kMaxBaseNameBytes) name.resize(kMaxBaseNameBytes);
  std::string trimmed(trimSpace(name));
  return trimmed.empty() ? "book" : trimmed;
}

PairDto makePairDto(const Book& b) {
  // Both files share this base and differ only by extension: "A: B" with "x.epub" is offered as
  // "A- B.epub".
  const std::string base = offeredBaseName(b.title);
  PairDto p;
  p.pairId = b.pairId;
  p.title = b.title;
  p.author = b.author;
  p.durationSec = b.durationSec;
  p.syncedAt = b.syncedAt;
  // Filled by position, so reordering the fields of FileDto or MapDto would silently swap strings
  // such as the hash and the type.
  p.book = {base + std::string(fileExtension(b.bookName)), b.bookBytes, b.bookSha, contentType(b.bookName)};
  p.audio = {base + std::string(fileExtension(b.audioName)), b.audioBytes, b.audioSha, contentType(b.audioName)};
  p.transcript = {b.wordsBytes, b.wordsSha, "words1", b.matchRate, "pc"};
  return p;
}

std::string encodePairs(const PairsDto& doc) {
  JsonWriter w;
  w.beginObject();
  w.key("computer").string(doc.computer);
  w.key("version").integer(doc.version);
  w.key("pairs").beginArray();
  for (const auto& p : doc.pairs) writePair(w, p);
  w.endArray();
  w.endObject();
  return w.take();
}

}  // namespace tv
