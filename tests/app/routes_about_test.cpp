// The About line's routes on the real control API: what it tells, and the opening of the data
// folder through a fake opener on PATH (a script that writes down its arguments), so that
// nothing real is opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "base/json_read.h"
#include "http/url.h"
#include "base/paths.h"
#include "control_server.h"
#include "support/wait_for.h"

namespace tv {
namespace {

class About : public test::ControlServerTest {
 protected:
  void SetUp() override {
    ControlServerTest::SetUp();
    if (IsSkipped()) return;
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    std::filesystem::create_directories(bin);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  // An xdg-open on PATH that writes its arguments, one a line, to opened.
  void fakeOpener() {
    const auto script = bin / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << pathToUtf8(opened) << ".tmp'\n/bin/mv '"
                          << pathToUtf8(opened) << ".tmp' '" << pathToUtf8(opened) << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", pathToUtf8(bin).c_str(), 1);
  }

  http::test::Answer post(const std::string& target, const std::string& fields, const std::string& body = "") {
    http::test::RawClient c(server->port());
    c.send("POST " + target + " HTTP/1.1\r\n" + fields + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body);
    return c.read();
  }

  std::filesystem::path bin = tmp / "bin";
  std::filesystem::path opened = tmp / "opened.txt";
  std::string oldPath_;
};

TEST_F(About, TellsTheVersionTheDataFolderAndTheLicences) {
  const auto a = request("GET", "/api/about", "Host: " + host + "\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  auto v = parseJson(a.body);
  ASSERT_TRUE(v && v->is_object()) << a.body;
  EXPECT_EQ((*v)["dataFolder"], pathToUtf8(tmp.path()));
  EXPECT_FALSE((*v)["version"].get<std::string>().empty());
  EXPECT_NE((*v)["licences"].get<std::string>().find("/usr/share/doc"), std::string::npos);
}

TEST_F(About, OpensTheDataFolderOnlyWhateverTheRequestNames) {
  fakeOpener();
  const auto a = post("/api/open-folder?path=/etc", "Host: " + host + "\r\nContent-Type: application/json\r\n",
                      R"({"path":"/etc","folder":"/etc"})");
  EXPECT_EQ(a.status, 204) << a.raw;
  ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(opened); })) << "the opener never ran";
  EXPECT_EQ(readFile(opened).value_or(""), pathToUtf8(tmp.path()) + "\n");
}

TEST_F(About, TheGuardComesFirst) {
  fakeOpener();
  for (const std::string& fields :
       {"Host: " + host + "\r\nOrigin: http://attacker.example\r\n", std::string("Host: attacker.example:8766\r\n")}) {
    EXPECT_EQ(post("/api/open-folder", fields).status, 403) << fields;
  }
  EXPECT_EQ(request("GET", "/api/open-folder", "Host: " + host + "\r\n").status, 404);
  // A request that is let in runs the opener: had a refused one run it, it would show by now.
  EXPECT_EQ(post("/api/open-folder", "Host: " + host + "\r\n").status, 204);
  ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(opened).value_or(""), pathToUtf8(tmp.path()) + "\n");
}

TEST_F(About, NoOpenerIsASentence) {
  ::setenv("PATH", pathToUtf8(bin).c_str(), 1);  // an empty folder
  const auto a = post("/api/open-folder", "Host: " + host + "\r\n");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "there is no xdg-open on this system to open folders with\n");
  const std::string hint = http::percentDecode(a.header("Tavrune-Hint")).value_or("");
  EXPECT_EQ(hint, "This PC has no program set up to open folders. Open the folder yourself: " + pathToUtf8(tmp.path()));
}

}  // namespace
}  // namespace tv
