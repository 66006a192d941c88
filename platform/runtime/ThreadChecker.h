#pragma once
// TThreadChecker: the debug check that an object made for one thread is used
// on that thread alone. It remembers the thread that made it; in debug builds
// CHECK_OWNER_THREAD(checker) aborts, naming the calling function, when called
// from another thread. Release builds check nothing. To the thread-safety
// analysis it is the owner thread's capability: a member declared
// GUARDED_BY(checker) may be touched only after CHECK_OWNER_THREAD(checker).
//
//   void TClass::Method() {
//     CHECK_OWNER_THREAD(FOwner);
//     ...
//   }

#include <thread>

#include "platform/runtime/ThreadSafety.h"

namespace Platform {

class CAPABILITY("thread") TThreadChecker {
public:
  TThreadChecker() : FOwner(std::this_thread::get_id()) {}
  std::thread::id Owner() const { return FOwner; }
  bool OnOwnerThread() const { return std::this_thread::get_id() == FOwner; }
  // Called through CHECK_OWNER_THREAD, which passes the calling function's name.
  void Check(const char* function) const ASSERT_CAPABILITY(this);

private:
  std::thread::id FOwner;
};

}  // namespace Platform

// Checks that the calling function runs on `checker`'s owner thread.
#define CHECK_OWNER_THREAD(checker) (checker).Check(__PRETTY_FUNCTION__)
