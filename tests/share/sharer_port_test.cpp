// Start when port 8765 is taken by another program.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "share_fixture.h"
#include "support/program.h"

namespace tv {
namespace {

using SharerPort = test::ShareFixture;

TEST_F(SharerPort, FallsBackWhen8765IsTaken) {
  if (!test::inNetns()) GTEST_SKIP() << "binds port 8765 on every interface: run inside scripts/in-netns";
  // Take 8765 ourselves; if another test of this run already holds it, it is taken all the same.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;  // connections of earlier tests may leave 8765 in TIME_WAIT
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8765);
  const bool ours = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  if (!ours) {
    ASSERT_EQ(errno, EADDRINUSE);
  }

  EXPECT_EQ(sharer_->port(), 0);
  start();
  const int port = sharer_->port();
  EXPECT_NE(port, 8765);
  EXPECT_GT(port, 0);
  const Book b = addBook("P", {"ebook P", "audio P", "[]"});
  const std::string code = offer({b.pairId});
  EXPECT_EQ(sharer_->url(code, "10.1.2.3"), "http://10.1.2.3:" + std::to_string(port) + "/t/" + code + "/");
  EXPECT_EQ(get("/t/" + code + "/file/" + b.audioSha).body, "audio P");
  ::close(fd);
}

TEST(SharerUrl, HostForms) {
  test::TempDir dir;
  auto lib = *openLibrary(dir / "library");
  Sharer s(lib, "PC");  // not started: port 0
  EXPECT_EQ(s.url("abc", "192.168.1.20"), "http://192.168.1.20:0/t/abc/");
  EXPECT_EQ(s.url("abc", "fe80::1"), "http://[fe80::1]:0/t/abc/");
}

}  // namespace
}  // namespace tv
