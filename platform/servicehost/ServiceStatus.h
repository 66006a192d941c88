#pragma once
// The rules by which a service's status reports are built: the check point
// and the controls a report says the service accepts.

#include "platform/scm/WinSvc.h"

namespace ServiceHost {

// The memory of the previous report. A report of a pending state (start,
// stop, pause or continue pending) equal to the previous report's state
// carries the previous check point plus one; every other report carries 0.
// A fresh memory stands at start pending with check point 0, so the first two
// start-pending reports of a run carry 1 and 2.
class TCheckPointMemory {
public:
  // The check point of a report of `state`, which becomes the previous one.
  DWORD Next(DWORD state);

  DWORD State() const { return FState; }
  DWORD CheckPoint() const { return FCheckPoint; }

private:
  DWORD FState = SERVICE_START_PENDING;
  DWORD FCheckPoint = 0;
};

bool IsPendingState(DWORD state);

// None while start pending; otherwise stop (when allowed), pause and continue
// (when allowed), and shutdown in any case.
DWORD ControlsAccepted(DWORD state, bool allowStop, bool allowPause);

}  // namespace ServiceHost
