#pragma once
// The control side's calls to the running manager: connect to scm.sock, send
// the request, wait (bounded) for the reply; one call a connection, or
// several over one connection in a session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/UniqueFd.h"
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

// Calls over one connection, which the manager answers one at a time, in
// order: a caller that asks about many services at once connects and has the
// socket checked once, not once a service. The connection is taken at the
// first call; after a call that did not end Ok it is dropped, and the next
// call connects afresh. For one thread at a time.
class TManagerSession {
public:
  TCallResult Call(const TMessageWriter& request, TReply& reply, std::chrono::milliseconds timeout);

  // Makes the calls of `requests` in their order, sending a few ahead of the
  // replies (so that one wait for the manager serves several), each window of
  // them bounded by `timeout`; `replies` holds the replies read, in order.
  // Ok when every request was answered; else why the first one that was not
  // failed, with the replies read before it (a refusal among them).
  TCallResult CallEach(const std::vector<TMessageWriter>& requests, std::vector<TReply>& replies,
                       std::chrono::milliseconds timeout);

private:
  // Requests sent ahead of their replies: few enough that neither side's
  // frames fill the socket's buffer while the other is not reading.
  static constexpr std::size_t Window = 64;

  TCallResult Connected();
  TCallResult Receive(TReply& reply, std::chrono::steady_clock::time_point deadline, bool sent);
  TCallResult Dropped(TCallResult result);

  Platform::TUniqueFd FSocket;
};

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
