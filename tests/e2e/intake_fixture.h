// Book intake against the running program: ebooks made by pandoc, audio by FFmpeg and
// espeak-ng, and the requests exactly as the control page sends them (one raw-body
// "POST /api/upload?batch=ID&name=NAME" per file, then "POST /api/books" {"batch": ID}).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/json_read.h"
#include "e2e/running_program.h"
#include "support/wait_for.h"
#include "transcribe/tools.h"

namespace tv::test {

// encodeURIComponent's escaping, stricter (only letters, digits and "-_.~" stay), so the result
// also goes into a single-quoted shell word.
inline std::string percentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class IntakeE2E : public RunningProgram {
 protected:
  std::filesystem::path file(const std::string& name) const { return tmp / "files" / name; }
  std::filesystem::path incoming() const { return data() / "incoming"; }

  // The program with an engine in place: the fake speech tool, ffmpeg and a model file.
  void startWithEngine(const std::filesystem::path& ffmpeg = TV_FFMPEG) {
    start({{"TAVRUNE_WHISPER", TV_FAKE_WHISPER},
           {"TAVRUNE_FFMPEG", ffmpeg.string()},
           {"TAVRUNE_MODEL", fake.engine.model.string()}});
  }

  // The program with the fake engine, held at hold ("" for none).
  void startHeldAt(const std::string& hold) {
    program.reset();
    start({{"TAVRUNE_WHISPER", TV_FAKE_WHISPER},
           {"TAVRUNE_FFMPEG", TV_FFMPEG},
           {"TAVRUNE_MODEL", fake.engine.model.string()},
           {"TAVRUNE_PC_HOLD_AT", hold}});
  }

  // Waits until a thread of the program stands at its hold point, then kills the program.
  void killWhenHeld(const std::string& hold) {
    ASSERT_TRUE(waitUntil([&] { return program->err().find("held at " + hold + "\n") != std::string::npos; }))
        << "never reached " << hold << ": " << program->err();
    program->kill();
  }

  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  // A one-chapter EPUB made by pandoc with the given metadata.
  std::filesystem::path epub(const std::string& name, const std::string& title, const std::string& author) {
    const auto md = file(name + ".md");
    writeFile(md, "---\ntitle: " + title + "\nauthor: " + author + "\n---\n# One\n\nSome words.\n");
    run("pandoc -o '" + file(name).string() + "' '" + md.string() + "'");
    return file(name);
  }

  // An EPUB without a title (a package document with a creator only), zipped by hand.
  std::filesystem::path untitledEpub(const std::string& name) {
    const auto dir = tmp / "untitled";
    writeFile(dir / "mimetype", "application/epub+zip");
    writeFile(dir / "META-INF" / "container.xml",
              R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" )"
              R"(version="1.0"><rootfiles><rootfile full-path="OEBPS/content.opf" )"
              R"(media-type="application/oebps-package+xml"/></rootfiles></container>)");
    writeFile(dir / "OEBPS" / "content.opf",
              R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
              R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Ada Byron</dc:creator>)"
              R"(</metadata><manifest/><spine/></package>)");
    std::filesystem::create_directories(file(name).parent_path());
    run("cd '" + dir.string() + "' && zip -q -X -r '" + file(name).string() + "' mimetype META-INF OEBPS");
    return file(name);
  }

  // A copy of an EPUB with one more entry (for instance a store's rights file).
  std::filesystem::path withEntry(const std::filesystem::path& src, const std::string& name, const std::string& entry,
                                  const std::string& content = "<rights/>") {
    const auto dir = tmp / ("entry-" + name);
    writeFile(dir / entry, content);
    std::filesystem::copy_file(src, file(name));
    run("cd '" + dir.string() + "' && zip -q '" + file(name).string() + "' '" + entry + "'");
    return file(name);
  }

  std::filesystem::path text(const std::string& name, const std::string& content) {
    writeFile(file(name), content);
    return file(name);
  }

  // Tone bursts in the codec that FFmpeg picks for the name's extension.
  std::filesystem::path tones(const std::string& name, double length,
                              const std::vector<std::pair<double, double>>& bursts) {
    std::filesystem::create_directories(file(name).parent_path());
    test::toneBursts(file(name), length, bursts, "");
    return file(name);
  }

  // Speech by espeak-ng, as MP3.
  std::filesystem::path speech(const std::string& name, const std::string& words) {
    const auto wav = file(name + ".wav");
    std::filesystem::create_directories(wav.parent_path());
    run("espeak-ng -w '" + wav.string() + "' '" + words + "'");
    test::ffmpeg("-i '" + wav.string() + "' '" + file(name).string() + "'");
    return file(name);
  }

  CurlAnswer upload(const std::string& batch, const std::string& name, const std::filesystem::path& src) {
    return curl("-X POST -H 'Origin: " + kControl + "' -H 'Content-Type: application/octet-stream' --data-binary @'" +
                src.string() + "' '" + kControl + "/api/upload?batch=" + percentEncode(batch) +
                "&name=" + percentEncode(name) + "'");
  }

  // Uploads each (name, file) of a batch; every upload must succeed.
  void uploadAll(const std::string& batch, const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
    for (const auto& [name, src] : files) {
      const auto a = upload(batch, name, src);
      ASSERT_EQ(a.status, 204) << name << ": " << a.body;
    }
  }

  CurlAnswer postBooks(const std::string& body) {
    const auto f = tmp / "books-body.json";
    writeFile(f, body);
    return curl("-X POST -H 'Origin: " + kControl + "' -H 'Content-Type: application/json' --data-binary @'" +
                f.string() + "' '" + kControl + "/api/books'");
  }
  CurlAnswer add(const std::string& batch) { return postBooks(R"({"batch":")" + batch + R"("})"); }

  nlohmann::json state() {
    auto a = curl(kControl + "/api/state");
    auto v = parseJson(a.body);
    EXPECT_TRUE(v) << a.body;
    return v ? *v : nlohmann::json::object();
  }
  nlohmann::json preparing() { return state()["preparing"]; }
  nlohmann::json books() { return state()["books"]; }

  // Polls until done() holds; false when limit passed first (the test then fails on its own
  // terms, the limit only keeps a broken program from hanging the run).
  static bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return waitFor(done, limit, std::chrono::milliseconds(20));
  }

  test::TempDir fakeDir;
  test::FakeEngine fake{fakeDir};
};

}  // namespace tv::test
