/*
 * Works out the check point and the accepted controls that go into a status report.
 */
#include "platform/servicehost/ServiceStatus.h"

namespace ServiceHost {

bool IsPendingState(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_PAUSE_PENDING ||
         state == SERVICE_CONTINUE_PENDING;
}

DWORD TCheckPointMemory::Next(DWORD state) {
  // From a fresh memory, start pending twice, running, then stop pending twice gives 1, 2, 0, 0,
  // 1.
  FCheckPoint = IsPendingState(state) && state == FState ? FCheckPoint + 1 : 0;
  FState = state;
  return FCheckPoint;
}

DWORD ControlsAccepted(DWORD state, bool allowStop, bool allowPause) {
  if (state == SERVICE_START_PENDING) return 0;
  DWORD accepted = SERVICE_ACCEPT_SHUTDOWN;
  if (allowStop) accepted |= SERVICE_ACCEPT_STOP;
  if (allowPause) accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  return accepted;
}

}  // namespace ServiceHost
