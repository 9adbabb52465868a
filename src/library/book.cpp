/*
 * Turns a Book into JSON and back, and holds the rules for the ids and file names that tie a
 * record to its folder. writeBookFields and decodeBook must agree on every key: a member that the
 * writer leaves out is one that the reader leaves at its default, so a record survives the round
 * trip. Decoding stops at the first error and then returns no partial record.
 */
#include "library/book.h"

#include "base/file_name.h"
#include "base/hex.h"
#include "base/json_read.h"
#include "base/text.h"
#include "platform/digest.h"

namespace tv {

// The order of the arguments counts: swapping the two digests gives another id. Two SHA-256
// digests of 64 hex digits decode to 32 bytes each, so 64 bytes are hashed, and the first 32 of
// the resulting 64 digits are kept.
std::string pairId(std::string_view bookSha, std::string_view audioSha) {
  auto bytes = [](std::string_view digest) { return hexDecode(digest).value_or(std::string(digest)); };
  return sha256Hex(bytes(bookSha) + bytes(audioSha)).substr(0, 32);
}

bool isPairId(std::string_view id) {
  if (id.size() != 32) return false;
  // Upper-case digits are refused, so an id has one spelling only, as a folder name needs on
  // systems that tell case apart.
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isStoredName(std::string_view name, std::string_view stem) {
  // The size test comes first because it keeps the index of the "." in range. With stem "book",
  // "book.epub" has 9 characters and passes, while "book." has 5 and fails for want of an
  // extension.
  if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '.') return false;
  const std::string_view extension = name.substr(stem.size() + 1);
  // An extension that lower-casing would change is refused, so "book.EPUB" fails, and so does
  // "book.tar.gz" for its second dot.
  return extension.find('.') == std::string_view::npos && toLower(extension) == extension && portableFileName(name);
}

void writeBookFields(JsonWriter& w, const Book& b) {
  w.key("pairId").string(b.pairId);
  w.key("title").string(b.title);
  if (!b.author.empty()) w.key("author").string(b.author);
  w.key("bookName").string(b.bookName);
  w.key("bookBytes").integer(b.bookBytes);
  w.key("bookSha").string(b.bookSha);
  w.key("audioName").string(b.audioName);
  w.key("audioBytes").integer(b.audioBytes);
  w.key("audioSha").string(b.audioSha);
  w.key("durationSec").number(b.durationSec);
  // Written even while zero, unlike addedAt below.
  w.key("syncedAt").string(formatRfc3339(b.syncedAt));
  if (b.wordsBytes != 0) w.key("wordsBytes").integer(b.wordsBytes);
  if (!b.wordsSha.empty()) w.key("wordsSha").string(b.wordsSha);
  if (!b.error.empty()) w.key("error").string(b.error);
  // Tests whether a rate is set, not its value, so a computed rate of 0 is written and stays
  // distinct from an unset one.
  if (b.matchRate) w.key("matchRate").number(*b.matchRate);
  if (!b.addedAt.isZero()) w.key("addedAt").string(formatRfc3339(b.addedAt));
  if (!b.uploadedNames.empty()) {
    w.key("uploadedNames").beginArray();
    for (const std::string& name : b.uploadedNames) w.string(name);
    w.endArray();
  }
  if (b.readAloudBytes != 0) w.key("readAloudBytes").integer(b.readAloudBytes);
}

std::string encodeBookFile(const Book& b) {
  JsonWriter w(2);
  w.beginObject();
  writeBookFields(w, b);
  w.endObject();
  return w.take();
}

Result<Book> decodeBook(std::string_view json) {
  auto v = parseJson(json);
  if (!v) return fail(v.error());
  if (auto st = requireObject(*v); !st) return fail(st.error());
  Book b;
  // Both times are read as text first and parsed after the plain fields; an empty text leaves the
  // time zero.
  std::string syncedAt;
  std::string addedAt;
  // The braces run all the reads before the loop looks at the first result, so with several bad
  // fields the error returned is that of the earliest in this list.
  for (auto st : {readField(*v, "pairId", b.pairId), readField(*v, "title", b.title), readField(*v, "author", b.author),
                  readField(*v, "bookName", b.bookName), readField(*v, "bookBytes", b.bookBytes),
                  readField(*v, "bookSha", b.bookSha), readField(*v, "audioName", b.audioName),
                  readField(*v, "audioBytes", b.audioBytes), readField(*v, "audioSha", b.audioSha),
                  readField(*v, "durationSec", b.durationSec), readField(*v, "syncedAt", syncedAt),
                  readField(*v, "wordsBytes", b.wordsBytes), readField(*v, "wordsSha", b.wordsSha),
                  readField(*v, "error", b.error), readField(*v, "addedAt", addedAt),
                  readField(*v, "readAloudBytes", b.readAloudBytes)}) {
    if (!st) return fail(st.error());
  }
  // Read apart from the list above because a missing or null rate must leave the optional unset
  // rather than set it to 0.
  if (const Json* rate = member(*v, "matchRate"); rate && !rate->is_null()) {
    double r = 0;
    if (auto st = readField(*v, "matchRate", r); !st) return fail(st.error());
    b.matchRate = r;
  }
  if (const Json* names = member(*v, "uploadedNames"); names && !names->is_null()) {
    if (!names->is_array()) return fail("json: uploadedNames is not a list");
    // One element of the wrong type fails the whole record instead of being skipped.
    for (const Json& name : *names) {
      if (!name.is_string()) return fail("json: uploadedNames holds something that is not a text");
      b.uploadedNames.push_back(name.get<std::string>());
    }
  }
  if (!addedAt.empty()) {
    auto t = parseRfc3339(addedAt);
    if (!t) return fail("json: addedAt is not an RFC 3339 time: " + addedAt);
    b.addedAt = *t;
  }
  if (!syncedAt.empty()) {
    auto t = parseRfc3339(syncedAt);
    if (!t) return fail("json: syncedAt is not an RFC 3339 time: " + syncedAt);
    b.syncedAt = *t;
  }
  return b;
}

}  // namespace tv
