#include "platform/messages/ThreadName.h"

#include <pthread.h>

namespace Messages {

void SetCurrentThreadName(const std::string& name) {
  // The kernel keeps 15 characters and the terminating zero.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace Messages
