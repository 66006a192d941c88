/*
 * Checks AssertHeld from both sides: it returns for the thread that holds the mutex, also after
 * waits through TMutexLock, and in debug builds it ends the process with a message for a thread
 * that does not.
 */
#include "platform/runtime/Mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "tests/support/DebugChecks.h"

namespace {

// The holder of a lock passes AssertHeld, also after a wait during which
// another thread took the mutex and let it go.
TEST(Mutex, AssertHeldPassesForTheHolderAlsoAfterAWait) {
  Platform::TMutex mutex;
  std::condition_variable changed;
  bool done = false;
  Platform::TMutexLock lock(mutex);
  mutex.AssertHeld("holder");
  // This thread already holds the mutex, so the other one gets past its own lock only once Wait
  // has released it.
  std::thread other([&] {
    Platform::TMutexLock otherLock(mutex);
    mutex.AssertHeld("other");
    done = true;
    changed.notify_all();
  });
  while (!done) lock.Wait(changed);
  mutex.AssertHeld("holder after the wait");
  // The deadline is the present moment, so this returns without needing a notification.
  lock.WaitUntil(changed, std::chrono::steady_clock::now());
  mutex.AssertHeld("holder after a timed wait");
  other.join();
}

TEST(MutexDeathTest, AssertHeldAbortsInDebugBuildsWhenTheCallerDoesNotHoldIt) {
  if (!TestSupport::DebugChecks) GTEST_SKIP() << "release builds do not check";
  // This style runs the test program anew for each death test, which suits the case below that
  // starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Platform::TMutex mutex;
  EXPECT_DEATH(mutex.AssertHeld("Unlocked"), "Unlocked: a mutex expected held by the calling thread is not");
  { Platform::TMutexLock lock(mutex); }
  // The mutex has been held and released once by this very thread, which must not count as holding
  // it.
  EXPECT_DEATH(mutex.AssertHeld("AfterRelease"), "AfterRelease: a mutex expected held");
  EXPECT_DEATH(
      {
        Platform::TMutexLock lock(mutex);
        std::thread([&] { mutex.AssertHeld("OtherThread"); }).join();
      },
      "OtherThread: a mutex expected held");
}

}  // namespace
