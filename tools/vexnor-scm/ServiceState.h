#pragma once
// TServiceState: one service's record in the manager and the rules that move
// it: the start and its waiter, the control requests (queued, one in flight,
// each with a deadline, judged by the control rules against the last report),
// the status and its history with the time of each report, and the end of the
// service's process. It touches no socket, process or clock: times come in as
// arguments, and answers to clients and controls for the service's process go
// out through the TServiceOutlet it is given, which must outlive it. Used on
// the manager's one thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/scm/WinSvc.h"

namespace ScmTool {

using TClientId = std::uint64_t;

class TServiceState;

// What a service's record asks of the manager around it.
class TServiceOutlet {
public:
  virtual ~TServiceOutlet() = default;
  // Answers a client's request (no client: nobody waits for it), with the
  // service's status when `service` is given.
  virtual void Answer(std::optional<TClientId> client, DWORD error, const TServiceState* service) = 0;
  // Sends control `code` to the service's process; the sequence number the
  // message carries, or none when the process has no connection.
  virtual std::optional<DWORD> SendControl(const TServiceState& service, DWORD code) = 0;
};

class TServiceState {
public:
  using TClock = std::chrono::steady_clock;

  struct TReport {
    SERVICE_STATUS Status;
    std::int64_t ReceivedMs;  // wall-clock time, milliseconds since 1970 (UTC)
  };

  struct TControlRequest {
    std::optional<TClientId> Client;  // none: the manager's own shutdown request
    DWORD Code = 0;
    TClock::time_point Deadline;
  };

  // A stopped service of its own process; a control in flight has
  // `controlTimeout` for its answer.
  TServiceState(TServiceOutlet& outlet, std::string name, std::chrono::milliseconds controlTimeout);

  std::string Name;  // stored spelling
  DWORD Type = SERVICE_WIN32_OWN_PROCESS;
  pid_t Pid = 0;  // the current process, 0 when none
  std::vector<std::string> StartArgs;

  const SERVICE_STATUS& Status() const { return FStatus; }
  const std::deque<TReport>& History() const { return FHistory; }  // the newest Scm::MaxHistory
  bool Launched() const { return FLaunched; }                      // the process's dispatcher started the service main
  bool StartPending() const { return FStartPending; }
  // A process runs that has not reported stopped.
  bool Active() const { return Pid != 0 && FStatus.dwCurrentState != SERVICE_STOPPED; }

  // A process `pid` was started for the service: start pending until it
  // says the service main runs, by `deadline`; `waiter` is answered then.
  void BeginStart(pid_t pid, DWORD type, std::vector<std::string> args, std::optional<TClientId> waiter,
                  TClock::time_point deadline, DWORD waitHintMs);
  // The service main runs: the start waiter hears success with the status.
  void Started();
  // A pending start failed: the waiter hears `error`.
  void FailStart(DWORD error);
  // Whether a pending start is past its deadline at `now`.
  bool StartTimedOut(TClock::time_point now) const { return FStartPending && now >= FStartDeadline; }

  // Queues a control request; it goes to the process once no other is in
  // flight, or is answered with its error at once.
  void QueueControl(TControlRequest request, TClock::time_point now);
  // The process answered the control with `sequence`: its client hears
  // `error` with the status, and the next queued request goes.
  void ControlDone(DWORD sequence, DWORD error, TClock::time_point now);
  // Answers the requests past their deadline at `now` with a time-out.
  void ExpireControls(TClock::time_point now);

  // A status report from the process, received at `receivedMs`. A stopped
  // report answers the queued requests: the service is not active.
  void RecordStatus(const SERVICE_STATUS& status, std::int64_t receivedMs);
  // The process ended (or was given up): stopped with `exitCode` unless it
  // reported stopped, and every waiter is answered.
  void Ended(DWORD exitCode);

  // The nearest deadline of a pending start or a control, if any.
  std::optional<TClock::time_point> NextDeadline() const;

private:
  void PumpControls(TClock::time_point now);
  void AnswerQueued(DWORD error);

  TServiceOutlet& FOutlet;
  std::chrono::milliseconds FControlTimeout;
  SERVICE_STATUS FStatus{};
  std::deque<TReport> FHistory;
  bool FLaunched = false;
  std::optional<TClientId> FStartWaiter;
  bool FStartPending = false;
  TClock::time_point FStartDeadline;
  std::deque<TControlRequest> FControls;
  bool FControlInFlight = false;
  DWORD FInFlightSequence = 0;
  std::optional<TClientId> FInFlightClient;
  TClock::time_point FInFlightDeadline;
};

}  // namespace ScmTool
