/*
 * Compares the holder id that TMutexLock stores with the calling thread's.
 */
#include "platform/runtime/Mutex.h"

#include <cstdio>
#include <cstdlib>

namespace Platform {

void TMutex::AssertHeld([[maybe_unused]] const char* function) const {
#ifndef NDEBUG
  // Relaxed is enough: no other thread stores this thread's id, so a stale read cannot match.
  if (FHolder.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fprintf(stderr, "%s: a mutex expected held by the calling thread is not\n", function);
    std::abort();
  }
#endif
}

}  // namespace Platform
