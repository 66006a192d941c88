#pragma once
// The service process outlives the user's session: a hang-up (the user
// logging off) must not end it.

namespace ServiceHost {

// Called once by the service run before the dispatcher starts. On Linux it
// ignores SIGHUP; on Windows a service process is not ended at log-off, so
// there is nothing to do.
void KeepRunningAfterHangUp();

}  // namespace ServiceHost
