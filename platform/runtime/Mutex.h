#pragma once
// TMutex and TMutexLock: a mutex, taken only through its scoped lock, that
// the thread-safety analysis understands (std::mutex and std::lock_guard
// carry no annotations).
//
// A member that a mutex guards is declared `GUARDED_BY(FMutex)`, and every
// access takes a TMutexLock on it first; a function that expects its caller
// to hold the mutex says `REQUIRES(FMutex)`. The lock is held from the
// lock's construction to its destruction, never longer, never handed over.
// Code the analysis cannot follow the lock into (a lambda run while its
// caller holds the lock) begins with `mutex.AssertHeld()`, which checks that
// the calling thread holds it (in debug builds; aborting when it does not)
// and tells the analysis so.
//
// A condition-variable wait goes through the lock (Wait, WaitUntil): the
// wait lets the mutex go while it sleeps and has it again when it returns,
// so to the analysis the mutex stays held all along. Test the waited-for
// condition in a loop around the wait, in the function itself, rather than
// in a predicate lambda: the analysis checks a lambda as a function of its
// own, which holds no lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/runtime/ThreadSafety.h"

namespace Platform {

class CAPABILITY("mutex") TMutex {
public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  // The caller holds the mutex: checked in debug builds (an abort naming
  // `function` when it does not), taken for granted by the analysis.
  void AssertHeld(const char* function = "") const ASSERT_CAPABILITY(this);

private:
  friend class TMutexLock;
  std::mutex FMutex;
  // The thread holding the mutex, or none; kept in every build so that the
  // type is the same in all, read only by the debug check.
  std::atomic<std::thread::id> FHolder{};
};

class SCOPED_CAPABILITY TMutexLock {
public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FMutex(mutex), FLock(mutex.FMutex) { Mark(); }
  ~TMutexLock() RELEASE() { Unmark(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Sleeps on `condition` with the mutex let go, and holds it again on return.
  void Wait(std::condition_variable& condition) {
    Unmark();
    condition.wait(FLock);
    Mark();
  }
  template <typename TClock, typename TDuration>
  std::cv_status WaitUntil(std::condition_variable& condition,
                           const std::chrono::time_point<TClock, TDuration>& deadline) {
    Unmark();
    const std::cv_status status = condition.wait_until(FLock, deadline);
    Mark();
    return status;
  }

private:
  void Mark() { FMutex.FHolder.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Unmark() { FMutex.FHolder.store(std::thread::id(), std::memory_order_relaxed); }

  TMutex& FMutex;
  std::unique_lock<std::mutex> FLock;
};

}  // namespace Platform
