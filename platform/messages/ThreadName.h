#pragma once
// Thread naming.

#include <string>

namespace Messages {

// Names the calling thread (at most 15 characters are kept), as shown by
// ps, top and debuggers.
void SetCurrentThreadName(const std::string& name);

}  // namespace Messages
