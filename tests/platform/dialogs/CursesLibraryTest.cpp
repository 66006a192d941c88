#include "platform/dialogs/CursesLibrary.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Dialogs::TCursesLibrary;

// The library the program was built with loads, with every entry, and the
// same table serves every thread that asks at once.
TEST(CursesLibraryTest, LoadsOnceWithEveryEntryForAllThreads) {
  std::vector<const TCursesLibrary*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = TCursesLibrary::Get(); });
  }
  ASSERT_NE(seen[0], nullptr) << TCursesLibrary::Failure();
  for (const TCursesLibrary* library : seen) EXPECT_EQ(library, seen[0]);
  EXPECT_EQ(TCursesLibrary::Failure(), "");
  const TCursesLibrary& curses = *seen[0];
  EXPECT_NE(curses.NewTerm, nullptr);
  EXPECT_NE(curses.WBorder, nullptr);
  EXPECT_NE(curses.CursSet, nullptr);   // one of the entries that live in libtinfo
  EXPECT_EQ(curses.StdScr(), nullptr);  // nothing set up: no screen yet
}

}  // namespace
