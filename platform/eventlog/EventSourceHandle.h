#pragma once
// TEventSourceHandle: owns one event-source handle from RegisterEventSourceA
// and closes it with DeregisterEventSource when it goes, on every path.
// Move-only, so a handle is closed once; an empty owner (a failed
// registration) closes nothing. Only the advapi32 calls and types are used,
// so both builds share it.

#include <memory>
#include <type_traits>

#include "platform/eventlog/EventLog.h"

namespace EventLog {

struct TEventSourceCloser {
  void operator()(HANDLE handle) const noexcept { DeregisterEventSource(handle); }
};

using TEventSourceHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, TEventSourceCloser>;

}  // namespace EventLog
