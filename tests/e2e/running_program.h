// A running copy of the program with its own data folder, for end-to-end tests, and curl to
// talk to it. The library can be prepared before start.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "library/library.h"
#include "platform/digest.h"
#include "support/book_fixture.h"
#include "support/program.h"

namespace tv::test {

struct CurlAnswer {
  int status = 0;
  std::string headers;  // the head of the (last) answer, lines ending in "\r\n"
  std::string body;
};

// curl with args (shell words), against the program. -s, and -D/-o into temporary files. A
// program that never answers gives status 0 after kCurlLimit seconds instead of a hung test
// (args may set a -m of their own).
inline constexpr int kCurlLimit = 300;
inline CurlAnswer curl(const std::string& args) {
  TempDir tmp;
  const auto head = tmp / "head", body = tmp / "body";
  const std::string code = shell("curl -s -m " + std::to_string(kCurlLimit) + " -o '" + body.string() + "' -D '" +
                                 head.string() + "' -w '%{http_code}' " + args);
  CurlAnswer a;
  a.status = std::atoi(code.c_str());
  a.headers = readAll(head);
  a.body = readAll(body);
  return a;
}

// The value of a header in a curl answer head (case-insensitive name), "" when absent.
inline std::string headerOf(const CurlAnswer& a, std::string name) {
  std::string lower = a.headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.rfind("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  auto start = at + 2 + name.size() + 1;
  while (start < a.headers.size() && a.headers[start] == ' ') ++start;
  return a.headers.substr(start, a.headers.find("\r\n", start) - start);
}

class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inNetns()) GTEST_SKIP() << "starts the program: run inside scripts/in-netns";
    lib = *openLibrary(data() / "library");
  }

  std::filesystem::path data() const { return tmp / "data"; }

  // A synced (or not) book filed straight into the library folder.
  Book fileBook(const std::string& title, bool synced, const std::string& error = "") {
    TestBook book(title);
    book.error(error);
    if (synced) book.synced();
    return book.fileIn(*lib);
  }

  // Starts the program with env added to the usual (data folder, no browser, no engine).
  void start(std::map<std::string, std::string> env = {}) {
    env.emplace("TAVRUNE_PC_DATA", data().string());
    env.emplace("TAVRUNE_PC_NO_BROWSER", "1");
    env.emplace("TAVRUNE_WHISPER", (tmp / "no-engine" / "whisper-cli").string());
    env.emplace("TAVRUNE_FFMPEG", (tmp / "no-engine" / "ffmpeg").string());
    env.emplace("TAVRUNE_MODEL", (tmp / "no-engine" / "model.bin").string());
    program = std::make_unique<Program>(TV_PROGRAM, env);
    ASSERT_TRUE(program->waitForOutput("Close it to quit.\n")) << program->err();
  }

  TempDir tmp;
  std::shared_ptr<Library> lib;
  std::unique_ptr<Program> program;
};

inline const std::string kControl = "http://127.0.0.1:8766";

}  // namespace tv::test
