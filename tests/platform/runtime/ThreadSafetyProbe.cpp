// A probe for the thread-safety analysis, compiled (never linked) by the
// ThreadSafety.* cases under clang. Built as it is, it uses the annotated
// types rightly and must compile; each VEXNOR_PROBE_* macro adds one misuse
// that must fail to compile, so the checking is shown to be real.

#include <condition_variable>

#include "platform/messages/ThreadName.h"
#include "platform/runtime/Mutex.h"

class TCounter {
public:
  void Add() EXCLUDES(FMutex) {
    Platform::TMutexLock lock(FMutex);
    AddLocked();
  }

  void WaitForSome() {
    Platform::TMutexLock lock(FMutex);
    while (FCount == 0) FChanged.wait(lock.Native());
  }

  void Reset() {
    FOwner.Check("TCounter::Reset");
    FOwnerOnly = 0;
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

private:
  void AddLocked() REQUIRES(FMutex) {
    ++FCount;
    FChanged.notify_all();
  }
  mutable Platform::TMutex FMutex;
  std::condition_variable FChanged;
  int FCount GUARDED_BY(FMutex) = 0;
  Messages::TThreadChecker FOwner;
  int FOwnerOnly GUARDED_BY(FOwner) = 0;
};
