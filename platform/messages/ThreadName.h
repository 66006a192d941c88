#pragma once
// Thread naming and the debug check that thread-owned objects stay on their
// thread.

#include <string>
#include <thread>

#include "platform/runtime/ThreadSafety.h"

namespace Messages {

// Names the calling thread (at most 15 characters are kept), as shown by
// ps, top and debuggers.
void SetCurrentThreadName(const std::string& name);

// Remembers the thread that made it; in debug builds Check() aborts when
// called from another thread. Release builds check nothing. To the
// thread-safety analysis it is the owner thread's capability: a member
// declared GUARDED_BY(checker) may be touched only after checker.Check().
class CAPABILITY("thread") TThreadChecker {
public:
  TThreadChecker() : FOwner(std::this_thread::get_id()) {}
  std::thread::id Owner() const { return FOwner; }
  bool OnOwnerThread() const { return std::this_thread::get_id() == FOwner; }
  void Check(const char* what) const ASSERT_CAPABILITY(this);

private:
  std::thread::id FOwner;
};

}  // namespace Messages
