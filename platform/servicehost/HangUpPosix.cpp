/*
 * Makes the whole process, all its threads included, ignore SIGHUP.
 */
#include "platform/servicehost/HangUp.h"

#include <csignal>

namespace ServiceHost {

void KeepRunningAfterHangUp() { std::signal(SIGHUP, SIG_IGN); }

}  // namespace ServiceHost
