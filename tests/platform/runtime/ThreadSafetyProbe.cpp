// A probe for the thread-safety analysis, compiled (never linked) by the
// ThreadSafety.* cases under clang. Built as it is, it uses the annotated
// types rightly and must compile; each VEXNOR_PROBE_* macro adds one misuse
// that must fail to compile, so the checking is shown to be real.

#include <condition_variable>

#include "platform/runtime/Mutex.h"
#include "platform/runtime/ThreadChecker.h"

class TCounter {
public:
  void Add() EXCLUDES(FMutex) {
    Platform::TMutexLock lock(FMutex);
    AddLocked();
  }

  void WaitForSome() {
    Platform::TMutexLock lock(FMutex);
    while (FCount == 0) lock.Wait(FChanged);
  }

  void Reset() {
    CHECK_OWNER_THREAD(FOwner);
    FOwnerOnly = 0;
  }

  // A body run as a lambda while its caller holds the lock: the analysis
  // cannot follow the lock into it, so it asserts the lock first.
  int ReadInBody() EXCLUDES(FMutex) {
    Platform::TMutexLock lock(FMutex);
    return RunBody([this] {
      FMutex.AssertHeld(__func__);
      return FCount;
    });
  }

#ifdef VEXNOR_PROBE_WRITE_WITHOUT_LOCK
  void Misuse() { FCount = 0; }
#endif
#ifdef VEXNOR_PROBE_READ_WITHOUT_LOCK
  int Misuse() const { return FCount; }
#endif
#ifdef VEXNOR_PROBE_CALL_WITHOUT_LOCK
  void Misuse() { AddLocked(); }
#endif
#ifdef VEXNOR_PROBE_LOCK_TAKEN_TWICE
  void Misuse() {
    Platform::TMutexLock lock(FMutex);
    Add();
  }
#endif
#ifdef VEXNOR_PROBE_OWNER_MEMBER_UNCHECKED
  void Misuse() { FOwnerOnly = 0; }
#endif
#ifdef VEXNOR_PROBE_BODY_WITHOUT_ASSERT
  int Misuse() EXCLUDES(FMutex) {
    Platform::TMutexLock lock(FMutex);
    return RunBody([this] { return FCount; });
  }
#endif

private:
  template <typename Body>
  static int RunBody(Body&& body) {
    return body();
  }
  void AddLocked() REQUIRES(FMutex) {
    ++FCount;
    FChanged.notify_all();
  }
  mutable Platform::TMutex FMutex;
  std::condition_variable FChanged;
  int FCount GUARDED_BY(FMutex) = 0;
  Platform::TThreadChecker FOwner;
  int FOwnerOnly GUARDED_BY(FOwner) = 0;
};
