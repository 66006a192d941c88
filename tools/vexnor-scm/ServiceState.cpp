/*
 * Moves one service through its start, its controls and its end, and turns these events into
 * answers handed to the outlet. BeginStart opens a start that Started or FailStart closes.
 * QueueControl fills a queue from which PumpControls sends one control at a time, and ControlDone
 * frees the slot for the next. Ended closes whatever is still open. An answer may lead straight
 * back into the record, so flags are cleared and requests unqueued before Answer is called.
 */
#include "tools/vexnor-scm/ServiceState.h"

#include <utility>

#include "platform/scm/ScmProtocol.h"
#include "tools/vexnor-scm/ControlRules.h"

namespace ScmTool {

namespace {

// An in-flight control whose caller was told of the time-out keeps running
// in the service; its answer is no longer waited for.
constexpr auto NoLongerAwaited = std::chrono::hours(24 * 365);

}  // namespace

TServiceState::TServiceState(TServiceOutlet& outlet, std::string name, std::chrono::milliseconds controlTimeout)
    : Name(std::move(name)), FOutlet(outlet), FControlTimeout(controlTimeout) {
  FStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  FStatus.dwCurrentState = SERVICE_STOPPED;
}

// Clears the whole status, so nothing the previous process reported shows through, but keeps the
// history and any queued controls.
void TServiceState::BeginStart(pid_t pid, DWORD type, std::vector<std::string> args, std::optional<TClientId> waiter,
                               TClock::time_point deadline, DWORD waitHintMs) {
  Type = type;
  Pid = pid;
  StartArgs = std::move(args);
  FLaunched = false;
  FStartWaiter = waiter;
  FStartPending = true;
  FStartDeadline = deadline;
  FStatus = SERVICE_STATUS{};
  FStatus.dwServiceType = type;
  FStatus.dwCurrentState = SERVICE_START_PENDING;
  FStatus.dwWaitHint = waitHintMs;
}

void TServiceState::Started() {
  // Set even when no start is pending, for instance after FailStart has already answered the
  // waiter; only the second answer is skipped.
  FLaunched = true;
  if (!FStartPending) return;
  FStartPending = false;
  FOutlet.Answer(std::exchange(FStartWaiter, std::nullopt), 0, this);
}

void TServiceState::FailStart(DWORD error) {
  if (!FStartPending) return;
  FStartPending = false;
  FOutlet.Answer(std::exchange(FStartWaiter, std::nullopt), error, nullptr);
}

void TServiceState::QueueControl(TControlRequest request, TClock::time_point now) {
  FControls.push_back(request);
  PumpControls(now);
}

// Each request is judged against the status at the moment it leaves the queue, not when it was
// queued. A refused request does not take the slot, so the loop goes on until one is sent or the
// queue is empty.
void TServiceState::PumpControls(TClock::time_point now) {
  while (!FControlInFlight && !FControls.empty()) {
    TControlRequest request = FControls.front();
    FControls.pop_front();
    if (!Active()) {
      FOutlet.Answer(request.Client, ERROR_SERVICE_NOT_ACTIVE, nullptr);
      continue;
    }
    if (DWORD error = ControlAcceptError(FStatus, request.Code)) {
      FOutlet.Answer(request.Client, error, nullptr);
      continue;
    }
    std::optional<DWORD> sequence = FOutlet.SendControl(*this, request.Code);
    if (!sequence) {
      FOutlet.Answer(request.Client, ERROR_SERVICE_NOT_ACTIVE, nullptr);
      continue;
    }
    FControlInFlight = true;
    FInFlightSequence = *sequence;
    FInFlightClient = request.Client;
    // The time allowed now counts from sending and replaces the request's own deadline: one due at
    // 110 s but sent at 105 s with a 30 s time-out has until 135 s.
    FInFlightDeadline = now + FControlTimeout;
  }
}

void TServiceState::ControlDone(DWORD sequence, DWORD error, TClock::time_point now) {
  // An answer to anything but the control in flight is dropped: with 7 in flight, a 6 changes
  // nothing.
  if (!FControlInFlight || sequence != FInFlightSequence) return;
  FControlInFlight = false;
  FOutlet.Answer(std::exchange(FInFlightClient, std::nullopt), error, this);
  PumpControls(now);
}

void TServiceState::ExpireControls(TClock::time_point now) {
  // The slot stays taken after the time-out, so queued requests wait until ControlDone or Ended
  // frees it, or expire themselves.
  if (FControlInFlight && now >= FInFlightDeadline && FInFlightClient) {
    FInFlightDeadline = now + NoLongerAwaited;
    FOutlet.Answer(std::exchange(FInFlightClient, std::nullopt), ERROR_SERVICE_REQUEST_TIMEOUT, nullptr);
  }
  // The expired requests leave the queue before they are answered: an answer
  // may bring in the client's next request.
  std::vector<TControlRequest> expired;
  for (auto it = FControls.begin(); it != FControls.end();) {
    if (now >= it->Deadline) {
      expired.push_back(*it);
      it = FControls.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& request : expired) FOutlet.Answer(request.Client, ERROR_SERVICE_REQUEST_TIMEOUT, nullptr);
}

void TServiceState::RecordStatus(const SERVICE_STATUS& status, std::int64_t receivedMs) {
  FStatus = status;
  FHistory.push_back({status, receivedMs});
  if (FHistory.size() > Scm::MaxHistory) FHistory.pop_front();
  // Requests that wait behind the one in flight can no longer be served.
  if (status.dwCurrentState == SERVICE_STOPPED) AnswerQueued(ERROR_SERVICE_NOT_ACTIVE);
}

void TServiceState::Ended(DWORD exitCode) {
  // The status becomes stopped before anyone is answered, so Active() is already false for a
  // request that an answer brings in.
  if (FStatus.dwCurrentState != SERVICE_STOPPED) {
    SERVICE_STATUS stopped{};
    stopped.dwServiceType = Type;
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwWin32ExitCode = exitCode;
    FStatus = stopped;
  }
  FailStart(exitCode);
  if (FControlInFlight) {
    FControlInFlight = false;
    FOutlet.Answer(std::exchange(FInFlightClient, std::nullopt), exitCode, nullptr);
  }
  AnswerQueued(ERROR_SERVICE_NOT_ACTIVE);
  Pid = 0;
  FLaunched = false;
}

void TServiceState::AnswerQueued(DWORD error) {
  while (!FControls.empty()) {
    // The client is copied out because pop_front destroys the request.
    std::optional<TClientId> client = FControls.front().Client;
    FControls.pop_front();
    FOutlet.Answer(client, error, nullptr);
  }
}

std::optional<TServiceState::TClock::time_point> TServiceState::NextDeadline() const {
  std::optional<TClock::time_point> next;
  auto consider = [&next](TClock::time_point when) {
    if (!next || when < *next) next = when;
  };
  if (FStartPending) consider(FStartDeadline);
  if (FControlInFlight) consider(FInFlightDeadline);
  for (const auto& request : FControls) consider(request.Deadline);
  return next;
}

}  // namespace ScmTool
