// Sets (or unsets) an environment variable for the life of a test scope and restores the old
// value afterwards. Tests only: the environment is process-wide, so a test that uses this must
// not run tools on other threads meanwhile.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace tv::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), v ? v->c_str() : "");
#else
    if (v) {
      ::setenv(name_.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tv::test
