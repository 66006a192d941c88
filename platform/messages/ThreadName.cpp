#include "platform/messages/ThreadName.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace Messages {

void SetCurrentThreadName(const std::string& name) {
  // The kernel keeps 15 characters and the terminating zero.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void TThreadChecker::Check([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
  if (!OnOwnerThread()) {
    std::fprintf(stderr, "%s used off its owner thread\n", what);
    std::abort();
  }
#endif
}

}  // namespace Messages
