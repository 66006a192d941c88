/*
 * Does nothing, so the shared service run can call it unconditionally.
 */
#include "platform/servicehost/HangUp.h"

namespace ServiceHost {

void KeepRunningAfterHangUp() {}

}  // namespace ServiceHost
