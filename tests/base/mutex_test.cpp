#include <gtest/gtest.h>

#include <thread>

#include "base/mutex.h"

namespace tv {
namespace {

// Whether another thread could take mu now (a thread that holds it cannot ask try_lock).
bool freeElsewhere(Mutex& mu) {
  bool taken = false;
  std::thread([&] {
    taken = mu.try_lock();
    if (taken) mu.unlock();
  }).join();
  return taken;
}

// A hold given back before its end (as a condition variable's wait does, or a step that must
// run unlocked) is taken again by lock(); its destruction then gives back only what it holds.
TEST(MutexLock, GivesBackAndRetakesItsMutex) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(freeElsewhere(mu)) << "held from construction";
    lock.unlock();
    EXPECT_TRUE(freeElsewhere(mu)) << "given back by unlock";
    lock.lock();
    EXPECT_FALSE(freeElsewhere(mu)) << "taken again by lock";
  }
  EXPECT_TRUE(freeElsewhere(mu)) << "given back by destruction";
  {
    MutexLock lock(mu);
    lock.unlock();
  }  // a second unlock here would be undefined (ThreadSanitizer reports it)
  EXPECT_TRUE(freeElsewhere(mu)) << "given back once, by unlock, when it ends unheld";
}

}  // namespace
}  // namespace tv
