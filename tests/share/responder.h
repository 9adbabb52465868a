// The independent multicast DNS responder of the tests (mdns_responder.py on Debian's
// python3-zeroconf) as a child process driven over pipes. Start it inside the namespace only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "share/netns.h"

namespace tv::test {

class Responder {
 public:
  Responder() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = std::string(TV_SOURCE_DIR) + "/tests/share/mdns_responder.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Responder() {
    if (toChild_ >= 0) close(toChild_);  // end of input: the responder withdraws everything
    if (pid_ > 0) {
      // Its goodbyes take a moment; one that never ends is ended, and the test fails.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
          ADD_FAILURE() << "the responder did not end within 30 s of the end of its input";
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Sends one command (fields joined by tabs) and returns the responder's answer line. An
  // answer that has not come within 30 s (the responder answers at once) is an error.
  std::string command(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& f : fields) line.append(line.empty() ? "" : "\t").append(f);
    line.push_back('\n');
    if (toChild_ < 0 || write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return "error cannot write to the responder";
    }
    std::string answer;
    for (char c = 0; c != '\n';) {
      pollfd p{fromChild_, POLLIN, 0};
      if (fromChild_ < 0 || poll(&p, 1, 30'000) != 1) return "error no answer from the responder within 30 s";
      if (read(fromChild_, &c, 1) != 1) return "error the responder ended";
      if (c != '\n') answer.push_back(c);
    }
    return answer;
  }

  void add(const std::string& name, int port, const std::vector<std::string>& addresses) {
    run("add", name, port, addresses);
  }
  void update(const std::string& name, int port, const std::vector<std::string>& addresses) {
    run("update", name, port, addresses);
  }
  void remove(const std::string& name) { ASSERT_EQ(command({"remove", name}), "ok") << name; }

 private:
  void run(const char* verb, const std::string& name, int port, const std::vector<std::string>& addresses) {
    std::vector<std::string> fields{verb, name, std::to_string(port)};
    fields.insert(fields.end(), addresses.begin(), addresses.end());
    ASSERT_EQ(command(fields), "ok") << verb << " " << name;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace tv::test
