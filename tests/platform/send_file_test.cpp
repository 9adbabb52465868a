// Sending an open file to a TCP socket (sendfile, TransmitFile): the bytes that arrive are
// exactly the file's range, a file shorter than asked for ends the send there, and a client
// that has gone makes the call fail without taking the process down.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which platform/support.h includes
#endif

#include "base/paths.h"
#include "platform/file_reader.h"
#include "platform/send_file.h"
#include "platform/support.h"
#include "platform/tcp_pair.h"

namespace tv::platform {
namespace {

using test::closeSock;
using test::TcpPair;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class SendFile : public test::FolderTest {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    const auto p = dir_ / "file.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(SendFile, SendsExactlyTheRangeAskedFor) {
  const std::string data = pattern(3 << 20);
  const auto path = write(data);
  struct Case {
    const char* row;
    std::uint64_t offset, length;
    std::uint64_t wantBytes;
  } cases[] = {
      {"whole file", 0, data.size(), data.size()},
      {"a middle range", 1'000'001, 65'536, 65'536},
      {"the last byte", data.size() - 1, 1, 1},
      {"nothing", 17, 0, 0},
      {"past the end: the file ends first", data.size() - 100, 4096, 100},
      {"starting past the end", data.size() + 10, 10, 0},
  };
  for (const auto& c : cases) {
    auto file = FileReader::open(path);
    ASSERT_TRUE(file) << c.row;
    TcpPair pair;
    std::string got;
    std::thread reader([&] { got = pair.drain(); });
    const FileSent sent = sendFile(static_cast<NativeSocket>(pair.sender), (*file)->handle(), c.offset, c.length);
#ifdef _WIN32
    shutdown(pair.sender, SD_SEND);
#else
    shutdown(pair.sender, SHUT_WR);
#endif
    reader.join();
    EXPECT_EQ(sent.end, FileSent::End::kDone) << c.row;
    EXPECT_EQ(sent.bytes, c.wantBytes) << c.row;
    const std::string want = c.offset < data.size() ? data.substr(c.offset, c.wantBytes) : "";
    EXPECT_TRUE(got == want) << c.row << ": " << got.size() << " bytes arrived, " << want.size() << " wanted";
  }
}

// Both on a thread that blocked SIGPIPE once for all its sends (the server's connection
// threads) and on one that did not; the second send of each meets the broken pipe itself.
TEST_F(SendFile, AClientThatHasGoneFailsTheCallAndLeavesTheProcessAlone) {
  const auto path = write(pattern(16 << 20));
  for (const bool quiet : {true, false}) {
    const char* row = quiet ? "pipe signal blocked for the thread" : "pipe signal blocked around the call";
    std::thread sender([&] {
      if (quiet) quietBrokenPipes();
      auto file = FileReader::open(path);
      ASSERT_TRUE(file) << row;
      TcpPair pair;
      // Gone at once, with a reset, as when a phone leaves the network.
      linger hard{1, 0};
      setsockopt(pair.receiver, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
      closeSock(pair.receiver);
      pair.receiver = socket(AF_INET, SOCK_STREAM, 0);  // something to close at the end
      for (int send = 1; send <= 2; ++send) {
        const FileSent sent = sendFile(static_cast<NativeSocket>(pair.sender), (*file)->handle(), 0, 16 << 20);
        EXPECT_NE(sent.end, FileSent::End::kDone) << row << ", send " << send;
        EXPECT_LT(sent.bytes, 16u << 20) << row << ", send " << send;
      }
    });
    sender.join();
  }
}

}  // namespace
}  // namespace tv::platform
