/*
 * Stops a debug build at a call from a foreign thread; NDEBUG empties the body, leaving `function`
 * unused.
 */
#include "platform/runtime/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>

namespace Platform {

void TThreadChecker::Check([[maybe_unused]] const char* function) const {
#ifndef NDEBUG
  if (!OnOwnerThread()) {
    std::fprintf(stderr, "%s used off its owner thread\n", function);
    std::abort();
  }
#endif
}

}  // namespace Platform
