#pragma once
// The platform root: the folder that holds the machine-wide state of the
// stand-ins (registry.db, eventlog.db, scm.sock). VEXNOR_ROOT names it; without
// it, /var/lib/vexnor.

#include <filesystem>

namespace Platform {

// The root's path, read from the environment at each call.
std::filesystem::path RootPath();

// Creates the root (0700) if missing; throws EOSError when it cannot.
std::filesystem::path EnsureRoot();

// Creates `file` below the root with mode 0600 if missing (the file is left
// empty); throws EOSError when it cannot.
void EnsurePrivateFile(const std::filesystem::path& file);

// VEXNOR_TIMER_SCALE: how many times faster every platform timer ticks
// (a positive number, default 1).
double TimerScale();

}  // namespace Platform
