// One read-aloud EPUB written in a process of its own, for its time and peak memory beside a
// copy of the same audio; driven by readaloud.sh.
//
//   readaloud_main book DIR WORDS        writes DIR/book.md, WORDS words in chapters of 5,000
//   readaloud_main write EBOOK AUDIO OUT  writes OUT; prints "seconds S peak_kib K documents N"
//
// The sentence spans come from a stand-in for the text side that wraps each paragraph's text:
// what is measured is the package, whose cost is the audio's bytes.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "library/epub.h"
#include "library/epub_text.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"
#include "readaloud/archive_paths.h"
#include "readaloud/read_aloud_epub.h"

namespace {

using namespace tv;

std::vector<OverlaidDocument> paragraphsOverlay(const std::filesystem::path& ebook, double seconds) {
  std::vector<OverlaidDocument> docs;
  const auto zip = ZipArchive::open(ebook);
  const auto rootfiles = containerRootfiles(zip->readPrefix("META-INF/container.xml", kEpubDocumentLimit));
  const std::string opf = cleanSlashPath(rootfiles->front());
  const auto spine = packageSpine(zip->readPrefix(opf, kEpubDocumentLimit));
  std::size_t n = 0, total = 0;
  for (const std::string& href : spine) {
    OverlaidDocument doc;
    doc.path = resolveHref(entryFolder(opf), href);
    const std::string text = zip->readPrefix(doc.path, kEpubDocumentLimit);
    for (std::size_t at = 0;;) {
      const auto p = text.find("<p>", at);
      if (p == std::string::npos) {
        doc.xhtml.append(text, at);
        break;
      }
      const auto end = text.find("</p>", p);
      const std::string id = "p" + std::to_string(++n);
      doc.xhtml.append(text, at, p + 3 - at);
      doc.xhtml += "<span id=\"" + id + "\">" + text.substr(p + 3, end - p - 3) + "</span></p>";
      doc.clips.push_back({id, 0, 0});
      at = end + 4;
    }
    total += doc.clips.size();
    if (!doc.clips.empty()) docs.push_back(std::move(doc));
  }
  // Spread over the audio in reading order.
  std::size_t k = 0;
  for (auto& d : docs) {
    for (auto& c : d.clips) {
      c.clipBegin = seconds * static_cast<double>(k) / static_cast<double>(total);
      c.clipEnd = seconds * static_cast<double>(++k) / static_cast<double>(total);
    }
  }
  return docs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "book" && argc == 4) {
    std::ofstream md(std::filesystem::path(argv[2]) / "book.md");
    md << "---\ntitle: A Long Book\nlang: en\n---\n\n";
    const long words = std::stol(argv[3]);
    static const char* kWords[] = {"the", "river", "ran", "past", "old", "houses", "and", "quiet", "fields"};
    for (long i = 0; i < words; ++i) {
      if (i % 5000 == 0) md << "\n\n# Chapter " << (i / 5000 + 1) << "\n\n";
      md << kWords[i % 9] << ((i % 12 == 11) ? ". " : " ");
      if (i % 120 == 119) md << "\n\n";
    }
    return 0;
  }
  if (what == "write" && argc == 5) {
    const double seconds = 36000;
    const auto start = std::chrono::steady_clock::now();
    const auto docs = paragraphsOverlay(argv[2], seconds);
    const Status st = writeReadAloudEpub(argv[2], docs, {argv[3], "audio/mpeg", seconds}, argv[4], {}, {});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().text().c_str());
      return 1;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("seconds %.3f peak_kib %ld documents %zu\n", took, u.ru_maxrss, docs.size());
    return 0;
  }
  std::fprintf(stderr, "usage: readaloud_main book DIR WORDS | write EBOOK AUDIO OUT\n");
  return 2;
}
