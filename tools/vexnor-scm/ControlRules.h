#pragma once
// The manager's rules for a control request, as Windows applies them: whether
// a code may go to a running service, given the status it reported last.

#include "platform/scm/WinSvc.h"

namespace ScmTool {

// 0 when `code` may be delivered to a running service whose last report is
// `status`; otherwise the Windows error: ERROR_INVALID_PARAMETER for code 0 or
// a code above 255, ERROR_INVALID_SERVICE_CONTROL for the codes 6-127 this
// manager does not deliver, ERROR_SERVICE_CANNOT_ACCEPT_CTRL while the service
// is start or stop pending (whatever controls that report accepts) and when
// the report does not accept the request (stop needs SERVICE_ACCEPT_STOP,
// pause and continue SERVICE_ACCEPT_PAUSE_CONTINUE, shutdown
// SERVICE_ACCEPT_SHUTDOWN; interrogate and the custom codes 128-255 need no
// bit). Pause and continue pending are judged by their accepted controls alone.
DWORD ControlAcceptError(const SERVICE_STATUS& status, DWORD code);

// The accepted-controls bit a control code needs, or 0 when it needs none.
DWORD AcceptBitFor(DWORD code);

}  // namespace ScmTool
