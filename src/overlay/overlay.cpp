#include "overlay/overlay.h"

#include <string>
#include <unordered_set>

#include "library/epub_text.h"
#include "overlay/clip_times.h"
#include "overlay/sentence_marks.h"

namespace tv {

namespace {

// An entry name that stays inside the archive when the package is unpacked.
bool insideArchive(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    if (name.substr(at, slash - at) == "..") return false;
    at = slash + 1;
  }
  return true;
}

// Calls onMarked with each spine document's entry name and marks, once per name; the first
// error (of the marks or of onMarked) stops the walk and is returned.
Status eachMarked(const std::filesystem::path& ebook, const std::stop_token& stop,
                  const std::function<Status(std::string_view, MarkedDocument&)>& onMarked) {
  std::unordered_set<std::string> seen;
  Status status;
  epubDocuments(ebook, [&](std::string_view name, std::string_view doc) {
    if (stop.stop_requested()) {
      status = fail(Error::cancelled());
      return false;
    }
    if (!insideArchive(name) || !seen.emplace(name).second) return true;
    auto marked = markSentences(doc);
    if (!marked) {
      status = fail(marked.error());
      return false;
    }
    if (!*marked) return true;
    status = onMarked(name, **marked);
    return status.has_value();
  });
  if (status && stop.stop_requested()) return fail(Error::cancelled());
  return status;
}

}  // namespace

Status overlayDocuments(const std::filesystem::path& ebook, const std::vector<TimedWord>& heard, double audioSeconds,
                        const std::stop_token& stop, const std::function<Status(OverlaidDocument)>& onDocument) {
  // First the book's words and its spans, then their clips.
  std::vector<std::uint64_t> words;
  std::vector<SpanWords> spans;
  std::size_t documents = 0;
  if (auto st =
          eachMarked(ebook, stop,
                     [&](std::string_view, MarkedDocument& doc) {
                       for (const MarkedSpan& s : doc.spans) {
                         spans.push_back({words.size() + s.firstWord, words.size() + s.endWord, s.chars, documents});
                       }
                       for (const std::string& w : doc.words) words.push_back(wordHash(w));
                       ++documents;
                       return Status();
                     });
      !st) {
    return st;
  }
  const auto clips = clipTimes(spans, bookWordTimes(heard, words), audioSeconds);
  words = {};
  if (stop.stop_requested()) return fail(Error::cancelled());

  // Then each document again, with the clips of its spans.
  std::size_t next = 0;  // the first span of the document at hand
  return eachMarked(ebook, stop, [&](std::string_view name, MarkedDocument& doc) -> Status {
    if (next + doc.spans.size() > clips.size()) return fail("the ebook changed while it was read");
    OverlaidDocument out{std::string(name), std::move(doc.xhtml), {}};
    for (const MarkedSpan& s : doc.spans) {
      if (const auto& c = clips[next++]) out.clips.push_back({s.id, c->begin, c->end});
    }
    if (out.clips.empty()) return Status();
    return onDocument(std::move(out));
  });
}

}  // namespace tv
