#pragma once
// One request of a control-side call to the running manager: connect to
// scm.sock, send the request, wait (bounded) for the reply, disconnect.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"

namespace Scm {

struct TReply {
  DWORD Error = 0;
  SERVICE_STATUS Status{};
  DWORD ProcessId = 0;
  std::vector<SERVICE_STATUS> History;
  std::vector<std::int64_t> HistoryTimesMs;  // one a report; empty from a manager that sends none
};

enum class TCallResult {
  Ok,            // the manager answered; see TReply::Error
  NoManager,     // no manager is running
  AccessDenied,  // the socket or the manager refused the caller, or the socket is not
                 // one to trust (not a socket, another user's, writable by others)
  Timeout,       // no answer in time
  Broken,        // the connection failed or the answer was malformed
};

TCallResult CallManager(const TMessageWriter& request, TReply& reply, std::chrono::milliseconds timeout);

// Waits at the manager, at most `wait` (the manager holds it at most
// Scm::MaxStatusWait), until service `name` meets `condition`; the reply
// carries the status and history then, its Error being
// ERROR_SERVICE_REQUEST_TIMEOUT when the wait ran out first. Other clients
// are served while one waits.
TCallResult AwaitStatus(const std::string& name, TStatusCondition condition, std::chrono::milliseconds wait,
                        TReply& reply);

// Whether a manager listens on scm.sock: NoManager when there is no socket or
// nobody answers on it; AccessDenied when the caller may not reach it (a
// manager may be there); Ok when a connection was taken. Nothing is sent.
TCallResult ProbeManager();

}  // namespace Scm
