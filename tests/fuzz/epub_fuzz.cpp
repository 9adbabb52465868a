// libFuzzer target for the EPUB inspection: the input is written to a temporary file, which
// checkEpub, isDrm, epubMeta and epubText then open as the user's ebook. The same bytes also go
// straight to the XML readers, which a mutated archive reaches only rarely. Nothing may crash, leak
// or read past the 4 MiB limit; the answers themselves are not checked here.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/epub.h"
#include "library/epub_text.h"
#include "library/epub_xml.h"

namespace {

// One file per fuzzing process, rewritten for every input and removed at exit.
const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "epub-fuzz-XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    close(fd);
    static const std::string removeAtExit = tmpl;
    std::atexit([] { std::remove(removeAtExit.c_str()); });
    return std::filesystem::path(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& file = scratchFile();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  (void)tv::checkEpub(file);
  (void)tv::isDrm(file);
  (void)tv::epubMeta(file);
  tv::epubText(file, [](std::string_view) { return true; });

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tv::containerRootfiles(text);
  (void)tv::packageMetadata(text);
  (void)tv::packageSpine(text);
  (void)tv::documentText(text);
  (void)tv::cleanSlashPath(text);
  return 0;
}
