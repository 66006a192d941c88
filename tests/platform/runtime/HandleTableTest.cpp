/*
 * Checks that a handle table does not give out the same handle twice, so a stale or invented
 * handle is answered with nullopt and not with somebody else's entry. Handles are opaque pointers
 * that are compared and converted to integers but not dereferenced. The tests cover additions
 * after a close, values close to a live handle, and several threads adding, finding and removing
 * at once.
 */
#include "platform/runtime/HandleTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TOpaque;
using THandle = TOpaque*;
using TTable = Platform::THandleTable<THandle, std::string>;

THandle Forged(std::uintptr_t id) { return reinterpret_cast<THandle>(id); }

TEST(HandleTable, AClosedHandleFindsNothingWhateverIsOpenedAfterIt) {
  TTable table;
  THandle first = table.Add("first");
  ASSERT_EQ(table.Find(first), "first");
  ASSERT_EQ(table.Remove(first), "first");

  std::set<THandle> seen{first};
  for (int i = 0; i < 1000; ++i) {
    THandle next = table.Add("next");
    EXPECT_TRUE(seen.insert(next).second) << "handed out twice: " << next;
    // Closing every second entry lets later additions follow removals as well as entries that are
    // still open.
    if (i % 2 == 0) {
      EXPECT_TRUE(table.Remove(next));
    }
  }
  EXPECT_EQ(table.Find(first), std::nullopt);
  EXPECT_EQ(table.Remove(first), std::nullopt);
}

TEST(HandleTable, HandlesNeverHandedOutFindNothing) {
  TTable table;
  THandle open = table.Add("open");
  const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(open);
  for (std::uintptr_t forged :
       {std::uintptr_t{0}, std::uintptr_t{1}, id + 1, id + 4, std::uintptr_t{0x80000002u}, ~std::uintptr_t{0}}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(table.Find(Forged(forged)), std::nullopt);
    EXPECT_EQ(table.Remove(Forged(forged)), std::nullopt);
  }
  EXPECT_EQ(table.Find(open), "open");  // a refused close left the open handle alone
}

TEST(HandleTable, ThreadsOpeningAndClosingAtOnceGetDistinctHandles) {
  TTable table;
  constexpr int Threads = 4, PerThread = 2000;
  std::vector<std::vector<THandle>> opened(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    // Each worker pushes into its own vector, so the pushes need no lock. The outer vector is
    // sized before the loop and does not grow, which keeps the captured reference valid.
    workers.emplace_back([&table, &mine = opened[t], t] {
      for (int i = 0; i < PerThread; ++i) {
        THandle handle = table.Add(std::to_string(t));
        mine.push_back(handle);
        if (table.Find(handle) != std::to_string(t)) std::abort();
        if (i % 3 == 0 && !table.Remove(handle)) std::abort();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<THandle> all;
  for (const auto& mine : opened) all.insert(mine.begin(), mine.end());
  // 4 * 2000 = 8000 handles, the removed ones included: a value reused after its removal would
  // make the set smaller.
  EXPECT_EQ(all.size(), std::size_t{Threads * PerThread});
}

}  // namespace
