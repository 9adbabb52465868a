// The hostile multicast DNS sender of the tests (mdns_flood.py) as a child process: started
// with its options and source addresses, ready once its sockets are set up, ended (by the end
// of its input) when the object goes. Start it inside the namespace only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tv::test {

class Flooder {
 public:
  explicit Flooder(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = std::string(TV_SOURCE_DIR) + "/tests/share/mdns_flood.py";
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Flooder() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0) {
      // It ends at once at the end of its input; one that does not is ended.
      for (int i = 0; i < 3000 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10'000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  // True once the sender has said "ready"; false when it ended or said nothing within 30 s.
  bool ready() {
    std::string line;
    for (char c = 0; c != '\n';) {
      pollfd p{fromChild_, POLLIN, 0};
      if (fromChild_ < 0 || poll(&p, 1, 30'000) != 1 || read(fromChild_, &c, 1) != 1) return false;
      if (c != '\n') line.push_back(c);
    }
    return line == "ready";
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// The addresses 127.0.0.first to 127.0.0.(first + count - 1).
inline std::vector<std::string> loopbackSources(int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) out.push_back("127.0.0." + std::to_string(i));
  return out;
}

}  // namespace tv::test
