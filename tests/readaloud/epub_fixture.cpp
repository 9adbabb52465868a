/*
 * Test inputs come from the real command-line tools, run through one shell helper, and archives
 * are read back through ZipArchive. A test has a book made from markdown, then its text wrapped in
 * numbered spans with evenly spaced clips, and hands both to the code under test along with a
 * tone. A failed pandoc or FFmpeg run is reported as a test failure with the tool's output, while
 * an archive that can't be opened gives an empty result.
 */
#include "readaloud/epub_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "library/epub.h"
#include "library/epub_xml.h"
#include "library/zip_archive.h"
#include "readaloud/archive_paths.h"
#include "support/temp_dir.h"

namespace tv::test {

namespace fs = std::filesystem;

CommandOutput runCommand(const std::string& command) {
  CommandOutput out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  // pclose waits for the shell and gives its wait status, so a tool that isn't installed shows as
  // ok = false with the shell's message in text.
  out.ok = pclose(p) == 0;
  return out;
}

std::string sampleMarkdown() {
  return "---\ntitle: The Test Book\nauthor: Ann Author\nlang: en\n---\n\n"
         "# One\n\nThe first sentence is here. A second one *crosses the emphasis* and goes on.\n\n"
         "Then [a link crosses](#two) the next. Short.\n\n"
         "# Two\n\nMore text follows in the second chapter. It ends *here*.\n";
}

fs::path pandocEpub(const fs::path& dir, const std::string& name, const std::string& markdown,
                    const std::string& extra) {
  writeFile(dir / (name + ".md"), markdown);
  const fs::path out = dir / (name + ".epub");
  const auto run =
      runCommand("pandoc '" + (dir / (name + ".md")).string() + "' " + extra + " -o '" + out.string() + "'");
  // EXPECT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(run.ok) << run.text;
  return out;
}

void makeTone(const fs::path& path, double seconds) {
  // -y overwrites, so a test may make its tone at the same path again.
  const auto run = runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                              std::to_string(seconds) + " '" + path.string() + "'");
  ASSERT_TRUE(run.ok) << run.text;
}

std::vector<OverlaidDocument> handMadeOverlay(const fs::path& ebook, double step, double audioSeconds) {
  std::vector<OverlaidDocument> docs;
  const auto zip = ZipArchive::open(ebook);
  if (!zip) return docs;
  const auto rootfiles = containerRootfiles(zip->readPrefix("META-INF/container.xml", 1 << 22));
  const std::string opf = cleanSlashPath(rootfiles->front());
  // Time and span number run on from one document to the next, which keeps the ids unique across
  // the book.
  double t = 0;
  int n = 0;
  for (const std::string& href : packageSpine(zip->readPrefix(opf, 1 << 22))) {
    OverlaidDocument doc;
    doc.path = resolveHref(entryFolder(opf), href);
    const std::string text = zip->readPrefix(doc.path, 1 << 22);
    const auto body = text.find("<body");
    if (body == std::string::npos) continue;
    std::string& x = doc.xhtml;
    x = text.substr(0, body);
    for (std::size_t i = body; i < text.size();) {
      if (text[i] == '<') {
        const auto close = text.find('>', i);
        x.append(text, i, close + 1 - i);
        i = close + 1;
        continue;
      }
      const auto next = std::min(text.find('<', i), text.size());
      const std::string run = text.substr(i, next - i);
      // White space between tags stays bare: a span between <ul> and <li>, say, would not be valid
      // XHTML.
      if (run.find_first_not_of(" \t\r\n") == std::string::npos) {
        x += run;
      } else {
        const std::string id = "s" + std::to_string(++n);
        x += "<span id=\"" + id + "\">" + run + "</span>";
        // With step 5 and 12 s of audio the clips are 0-5, 5-10, 10-12, then 12-12 with no length.
        doc.clips.push_back({id, std::min(t, audioSeconds), std::min(t + step, audioSeconds)});
        t += step;
      }
      i = next;
    }
    if (!doc.clips.empty()) docs.push_back(std::move(doc));
  }
  return docs;
}

std::string entryText(const fs::path& epub, const std::string& entry) {
  const auto zip = ZipArchive::open(epub);
  return zip ? zip->readPrefix(entry, 1 << 26) : std::string();
}

CommandOutput epubcheck(const fs::path& epub) {
  return runCommand("java -jar /usr/share/java/epubcheck.jar '" + epub.string() + "'");
}

}  // namespace tv::test
