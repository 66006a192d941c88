/*
 * Judges a control code against its number range first, then against the state and accepted
 * controls the service last reported.
 */
#include "tools/vexnor-scm/ControlRules.h"

namespace ScmTool {

DWORD AcceptBitFor(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
    default: return 0;
  }
}

DWORD ControlAcceptError(const SERVICE_STATUS& status, DWORD code) {
  if (code == 0 || code > 255) return ERROR_INVALID_PARAMETER;
  // SERVICE_CONTROL_SHUTDOWN is 5, so 6 and 127 are refused here, while 200 goes on to the state
  // check and then needs no accept bit.
  if (code > SERVICE_CONTROL_SHUTDOWN && code < 128) return ERROR_INVALID_SERVICE_CONTROL;
  // A service on its way in or out takes no request until it reports again.
  const DWORD state = status.dwCurrentState;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  DWORD needed = AcceptBitFor(code);
  if (needed != 0 && (status.dwControlsAccepted & needed) == 0) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  return 0;
}

}  // namespace ScmTool
