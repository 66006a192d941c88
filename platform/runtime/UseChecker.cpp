/*
 * Claims an atomic thread id for the outermost use and clears it when that use ends, so nested
 * uses leave the claim alone.
 */
#include "platform/runtime/UseChecker.h"

#include <cstdio>
#include <cstdlib>

namespace Platform {

TUseChecker::TUse::TUse(TUseChecker& checker, [[maybe_unused]] const char* function) : FChecker(checker) {
#ifndef NDEBUG
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id none;
  // On failure the exchange puts the current holder into `none`, which tells a nested call from a
  // second thread.
  if (FChecker.FUser.compare_exchange_strong(none, self, std::memory_order_acquire)) {
    FOutermost = true;
  } else if (none != self) {
    std::fprintf(stderr, "%s: an object for one user at a time is used by two threads at once\n", function);
    std::abort();
  }
#endif
}

TUseChecker::TUse::~TUse() {
  if (FOutermost) FChecker.FUser.store(std::thread::id(), std::memory_order_release);
}

}  // namespace Platform
