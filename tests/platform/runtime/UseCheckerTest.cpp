#include "platform/runtime/UseChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/DebugChecks.h"

namespace {

// An object for one user at a time, as a pooled connection is.
struct TShared {
  void Use() { CHECK_SINGLE_USE(FUse); }
  void UseTwice() {
    CHECK_SINGLE_USE(FUse);
    Use();  // one method calling another on the same thread is one use
  }
  Platform::TUseChecker FUse;
};

TEST(UseChecker, UsersTakingTurnsOnAnyThreadPass) {
  TShared shared;
  shared.UseTwice();
  for (int i = 0; i < 3; ++i) std::thread([&] { shared.UseTwice(); }).join();
  shared.Use();
}

TEST(UseCheckerDeathTest, ASecondThreadComingInMeanwhileAbortsInDebugBuilds) {
  if (!TestSupport::DebugChecks) GTEST_SKIP() << "release builds do not check";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TShared shared;
  EXPECT_DEATH(
      {
        CHECK_SINGLE_USE(shared.FUse);  // the first user, still in its call
        std::thread([&] { shared.Use(); }).join();
      },
      "TShared::Use\\(\\): an object for one user at a time is used by two threads at once");
}

}  // namespace
