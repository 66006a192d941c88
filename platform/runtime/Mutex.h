#pragma once
// TMutex and TMutexLock: a mutex, taken only through its scoped lock, that
// the thread-safety analysis understands (std::mutex and std::lock_guard
// carry no annotations).
//
// A member that a mutex guards is declared `GUARDED_BY(FMutex)`, and every
// access takes a TMutexLock on it first; a function that expects its caller
// to hold the mutex says `REQUIRES(FMutex)`. The lock is held from the
// lock's construction to its destruction, never longer, never handed over.
//
// A condition-variable wait takes the lock's Native() unique_lock: the wait
// lets the mutex go while it sleeps and has it again when it returns, so to
// the analysis the mutex stays held all along. Test the waited-for condition
// in a loop around the wait, in the function itself, rather than in a
// predicate lambda: the analysis checks a lambda as a function of its own,
// which holds no lock.

#include <mutex>

#include "platform/runtime/ThreadSafety.h"

namespace Platform {

class CAPABILITY("mutex") TMutex {
public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

private:
  friend class TMutexLock;
  std::mutex FMutex;
};

class SCOPED_CAPABILITY TMutexLock {
public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.FMutex) {}
  ~TMutexLock() RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // For std::condition_variable's waits only; the lock stays ours.
  std::unique_lock<std::mutex>& Native() { return FLock; }

private:
  std::unique_lock<std::mutex> FLock;
};

}  // namespace Platform
