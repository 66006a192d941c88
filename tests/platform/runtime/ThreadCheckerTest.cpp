/*
 * Checks that an object guarded by CHECK_OWNER_THREAD works on its owner thread and, where debug
 * checks are on, ends the process when used from another.
 */
#include "platform/runtime/ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/DebugChecks.h"

namespace {

struct TOwned {
  void Use() { CHECK_OWNER_THREAD(FOwner); }
  Platform::TThreadChecker FOwner;
};

TEST(ThreadCheckerDeathTest, UseOffTheOwnerThreadAbortsInDebugBuildsNamingTheFunction) {
  TOwned owned;
  owned.Use();  // the owner thread passes
  EXPECT_TRUE(owned.FOwner.OnOwnerThread());
  if (!TestSupport::DebugChecks) GTEST_SKIP() << "release builds do not check";
  // This style runs the test binary afresh for the dying child instead of merely forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { owned.Use(); }).join(), "TOwned::Use\\(\\).* used off its owner thread");
}

}  // namespace
