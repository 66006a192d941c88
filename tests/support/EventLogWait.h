#pragma once
// Waiting for entries of the event log without looking again and again: the
// platform root is watched with inotify, and the caller's condition is checked
// once at the start and again each time the event store's files are written.

#include <chrono>
#include <filesystem>
#include <functional>

namespace TestSupport {

// Waits until `condition` holds, checking it at once and again after each
// write to the event log of the platform root `root`; false when `deadline`
// passes first. Throws when the root cannot be watched.
bool WaitForEventLog(const std::filesystem::path& root, const std::function<bool()>& condition,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace TestSupport
