// The write source on a real file that cannot grow: a file size limit (RLIMIT_FSIZE) makes the
// system refuse the bytes past it, as a full disk would, even for root.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fakes/temp_dir.h"
#include "platform/zip/zip_source.h"
#include "platform/zip/zip_write_buffer.h"
#include "zip_support.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

// Limits the size of the files this process writes for the length of a scope, with SIGXFSZ
// ignored so that a write past the limit fails with EFBIG (the test program runs one test at a
// time).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldSignal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
  bool ok_ = false;
};

TEST(ZipWriteSource, AFileThatCannotGrowFailsTheArchiveAndLeavesNothing) {
  test::TempDir tmp;
  const fs::path out = tmp / "readaloud.epub";
  const auto entries = test::packageEntries(3 * kZipWriteBufferBytes);
  test::ZipOutcome outcome;
  {
    ScopedFileSizeLimit limit(kZipWriteBufferBytes + kZipWriteBufferBytes / 2);
    ASSERT_TRUE(limit.ok());
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zipWriteSource(out, &error);
    zip_error_fini(&error);
    ASSERT_NE(source, nullptr);
    outcome = test::writeArchive(source, entries);
  }
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.zipError, ZIP_ER_WRITE);
  EXPECT_EQ(outcome.systemError, EFBIG);
  EXPECT_EQ(outcome.text, "Write error: " + std::string(std::strerror(EFBIG)));
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // neither the archive nor libzip's temporary file
}

}  // namespace
}  // namespace tv::platform
