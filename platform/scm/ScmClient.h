#pragma once
// One request of a control-side call to the running manager: connect to
// scm.sock, send the request, wait (bounded) for the reply, disconnect.

#include <chrono>
#include <vector>

#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"

namespace Scm {

struct TReply {
  DWORD Error = 0;
  SERVICE_STATUS Status{};
  DWORD ProcessId = 0;
  std::vector<SERVICE_STATUS> History;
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

}  // namespace Scm
