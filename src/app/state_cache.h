// StateCache: the state document built at most once for each state of what it shows, with the
// entity tag that names that state.
//
// The caller describes what the document shows by its Sources: the change counters of the job
// board, the library and the phone list, and the two facts read afresh for every poll (the
// address phones reach the computer at, and whether the engine's files are there). get hands
// out the cached answer while the sources equal those it was built from. Otherwise one caller
// builds it, the others asking for the same sources wait for that build rather than build it
// again, and a caller with other sources builds after it. The builder must read the sources
// before the state it writes, so a document is never older than the sources it is filed under
// (a change in between only costs one more build at the next poll).
//
// Each build gets the next number; the entity tag is "\"TOKEN-N\"" with TOKEN random for each
// cache, so that a tag a page kept from an earlier run of the program never matches this one.
//
// Threads: get from any thread. mu_ guards current_, building_ and number_; it is never held
// while building, so the builder may take the application and library locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/shared_text.h"

namespace tv {

class StateCache {
 public:
  struct Sources {
    std::uint64_t board = 0;
    std::uint64_t library = 0;
    std::uint64_t phones = 0;
    std::string address;
    bool engineReady = false;

    friend bool operator==(const Sources&, const Sources&) = default;
  };
  struct Answer {
    std::string etag;                        // with its quotes, as the ETag header carries it
    std::shared_ptr<const SharedText> body;  // the document and its line feed
    std::uint64_t number = 0;                // the build's number, N of its tag
  };
  // Builds the body for the sources given (and, as the builder may keep it, shared; with the
  // number its answer will carry).
  using Build = std::function<std::string(const Sources&)>;
  using NumberedBuild = std::function<std::shared_ptr<const SharedText>(const Sources&, std::uint64_t number)>;

  StateCache();

  // The answer for now; build is called (on this thread, without mu_) when the cached one was
  // made from other sources. An exception from build reaches the caller and caches nothing.
  Answer get(const Sources& now, const Build& build) EXCLUDES(mu_);
  Answer get(const Sources& now, const NumberedBuild& build) EXCLUDES(mu_);

  // The entity tag of build number n, and the number of a tag of this cache (with or without
  // its quotes); nullopt for a tag of another cache or none at all.
  std::string tagOf(std::uint64_t n) const;
  std::optional<std::uint64_t> numberOf(std::string_view tag) const;

 private:
  struct Entry {
    Sources sources;
    Answer answer;
  };

  const std::string token_;
  Mutex mu_;
  std::condition_variable_any built_;  // signalled when a build ends, well or not
  std::optional<Entry> current_ GUARDED_BY(mu_);
  bool building_ GUARDED_BY(mu_) = false;
  std::uint64_t number_ GUARDED_BY(mu_) = 0;
};

}  // namespace tv
