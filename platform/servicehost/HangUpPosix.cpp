#include "platform/servicehost/HangUp.h"

#include <csignal>

void KeepRunningAfterHangUp() { std::signal(SIGHUP, SIG_IGN); }
