// What the platform tests share: where the argv_echo helper lies (beside the test program, so
// the Windows build finds it under Wine without translating build paths), a scratch folder, and
// an environment variable set for the length of a scope.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <cstdlib>
#endif

#include "base/paths.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tv::platform::test {

inline std::filesystem::path testProgramDir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

inline std::filesystem::path helperPath() {
  return testProgramDir() / pathFromUtf8("argv_echo" + std::string(executableSuffix()));
}

// Sets (or, with nullopt, removes) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(getEnv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    const std::wstring w = value ? widen(*value) : std::wstring();
    SetEnvironmentVariableW(widen(name_).c_str(), value ? w.c_str() : nullptr);
#else
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

// A test with a fresh folder of its own (dir_, a tv::test::TempDir), removed with its content
// at the end.
class FolderTest : public ::testing::Test {
 protected:
  tv::test::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tv::platform::test
