#pragma once
// TServiceManager: the service control manager process. One thread runs an
// event loop over the control socket scm.sock, the connections of its
// clients, the connections of the service processes it started and a
// signalfd for SIGTERM, SIGINT and SIGCHLD; it sleeps in poll() until one of
// them has something or the nearest deadline (a start, a control request, an
// idle client, the shutdown) is due. It owns every descriptor and every
// record; nothing is shared with another thread. The rules of each
// service's record (its start, its control requests, its status history) are
// TServiceState's; this class carries its answers and controls over the
// sockets and the service processes' lifetimes. A request is always taken by
// the loop, never from inside the handling of another, so a client that
// sends many requests ahead is served one after the other, and one that does
// not read its answers is not read further until it does. A status wait is
// parked with its client and answered by the loop, so that other clients are
// served meanwhile; a waiting client that hangs up is closed at once.
//
// What a caller may rely on: Open() refuses to run beside another manager
// and leaves scm.sock in place only while Run() runs; Run() starts the
// automatic services, serves until SIGTERM or SIGINT, then sends shutdown to
// the running services that accept it, waits for them (bounded), kills what
// is left, reaps every child and returns 0.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/UniqueFd.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"
#include "tools/vexnor-scm/Connection.h"
#include "tools/vexnor-scm/ServiceLauncher.h"
#include "tools/vexnor-scm/ServiceState.h"

namespace ScmTool {

// How the manager's lines begin: a file of its own gets each line's UTC time;
// a terminal or the journal, which stamps lines itself, gets none.
enum class TLogStamp { None, UtcTime };

struct TManagerOptions {
  std::chrono::milliseconds StartTimeout{30000};
  std::chrono::milliseconds ControlTimeout{30000};
  std::chrono::milliseconds ShutdownTimeout{20000};
  std::chrono::milliseconds IdleClientTimeout{60000};
  // The longest a client's status wait is held, whatever it asks for.
  std::chrono::milliseconds StatusWaitLimit = Scm::MaxStatusWait;
  // Receives "ready\n" once the automatic services are launched; the manager
  // owns it from then on and closes it after writing.
  Platform::TUniqueFd ReadyFd;
  TLogStamp LogStamp = TLogStamp::None;
};

class TServiceManager : private TServiceOutlet {
public:
  explicit TServiceManager(TManagerOptions options);
  ~TServiceManager() override;
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Checks the root, its stores, scm.lock and scm.sock, takes the manager
  // lock and binds scm.sock; raises Exception when one of them is not safe
  // (the check's message), another manager runs or the socket cannot be made.
  void Open();
  int Run();

private:
  using TClock = std::chrono::steady_clock;
  using TId = TClientId;

  // A client's parked status wait: answered by the loop once the service
  // meets the condition or the deadline passes.
  struct TStatusWait {
    std::string ServiceName;
    Scm::TStatusCondition Condition;
    TClock::time_point Deadline;
  };

  // A control client. Its requests are taken one at a time, in the order
  // sent, by the loop: the next only once the one before is answered.
  struct TClient {
    explicit TClient(Platform::TUniqueFd socket) : Link(std::move(socket)) {}
    TConnection Link;
    bool Busy = false;                // a request waits for its answer
    bool Refused = false;             // answered with a refusal: its end is awaited, then it is closed
    std::optional<TStatusWait> Wait;  // the request it waits on is a status wait
    TClock::time_point IdleDeadline;
  };

  struct TProcess {
    explicit TProcess(Platform::TUniqueFd socket) : Link(std::move(socket)) {}
    pid_t Pid = 0;
    TConnection Link;
    std::string ServiceKey;   // lower case, the key of FServices
    std::string ServiceName;  // as registered, for the log
    bool Hello = false;
    bool AwaitedAtShutdown = false;
  };

  // What a descriptor polled by the loop belongs to.
  enum class TOwnerKind { Signals, Listener, Client, Process };
  struct TOwner {
    TOwnerKind Kind;
    std::uint64_t Key;  // the client's id or the process's pid
  };

  // Whether a reply carries the service's status history.
  enum class TReplyContent { Status, StatusAndHistory };

  // One line of the manager's log on standard error, written at once.
  void Log(const std::string& text) const;

  // Setup and the loop.
  void SetUpSignals();
  void StartAutomaticServices();
  void SignalReady();
  std::optional<TClock::time_point> NextDeadline() const;
  void HandleSignals();
  void ReapChildren();
  void AcceptClients();
  void HandleDeadlines();
  void BeginShutdown();
  bool ShutdownComplete() const;
  void FinishShutdown();

  // Clients.
  short ClientEvents(const TClient& client) const;
  void ReadClient(TId id);
  void WriteClient(TId id);
  // Takes the client's requests received so far, one at a time, while each is
  // answered at once; closes a client whose end was seen once nothing of it
  // is left to carry out.
  void ServeClient(TId id);
  void ServeClients();
  void CloseClient(TId id);
  void HandleRequest(TId id, std::string payload);
  // Status waits: parked with the client, answered when met (checked once a
  // round of the loop, after whatever changed the services) or at their
  // deadline; at the shutdown with ERROR_SHUTDOWN_IN_PROGRESS.
  void BeginWait(TId id, const std::string& name, Scm::TStatusCondition condition, DWORD waitMs);
  bool WaitMet(const TStatusWait& wait);
  void AnswerWaits(TClock::time_point now);
  // Answers the client's wait with `error`, the status and the history.
  void EndWait(TId id, TClient& client, DWORD error);
  void AnswerWaitsAtShutdown();
  void Reply(std::optional<TId> client, DWORD error, const TServiceState* service,
             TReplyContent content = TReplyContent::Status);
  void ReplyError(std::optional<TId> client, DWORD error) { Reply(client, error, nullptr); }
  static std::string ReplyFrame(DWORD error, const TServiceState* service, TReplyContent content);

  // Services.
  TServiceState& ServiceRecord(const std::string& name);
  TServiceState* FindService(const std::string& name);
  std::optional<DWORD> StartService(const std::string& name, const std::vector<std::string>& args,
                                    std::optional<TId> client);
  void ServiceEnded(TServiceState& service, DWORD exitCode);
  void DeleteIfMarked(TServiceState& service);
  // TServiceOutlet: what the services' records ask of the manager.
  void Answer(std::optional<TId> client, DWORD error, const TServiceState* service) override;
  std::optional<DWORD> SendControl(const TServiceState& service, DWORD code) override;

  // Service processes.
  void ReadProcess(pid_t pid);
  void HandleProcessMessage(TProcess& process, std::string payload);
  // One message of a process's service, by its type; false when it is malformed
  // or out of turn.
  bool TakeProcessMessage(TProcess& process, TServiceState& service, Scm::TMessageType type,
                          Scm::TMessageReader& reader);
  bool TakeHello(TProcess& process, TServiceState& service, Scm::TMessageReader& reader);
  bool TakeStarted(TProcess& process, TServiceState& service, Scm::TMessageReader& reader);
  bool TakeStatus(TServiceState& service, Scm::TMessageReader& reader);
  bool TakeControlDone(TServiceState& service, Scm::TMessageReader& reader);
  // Closes the process's connection; a process that can no longer be
  // controlled is killed with its group.
  enum class TProcessEnd { LeaveRunning, Kill };
  void DropProcessConnection(TProcess& process, TProcessEnd end);
  TServiceState* ServiceOf(const TProcess& process);
  static void KillProcessGroup(pid_t pid);

  TManagerOptions FOptions;
  std::optional<TServiceLauncher> FLauncher;  // made once the signal mask is set
  sigset_t FOriginalMask{};
  Platform::TUniqueFd FLock;
  Platform::TUniqueFd FListener;
  Platform::TUniqueFd FSignals;
  std::string FSocketPath;
  ino_t FSocketInode = 0;
  TId FNextClientId = 1;
  DWORD FNextSequence = 1;
  std::map<TId, TClient> FClients;
  std::map<std::string, TServiceState> FServices;  // by lower-case name
  std::map<pid_t, TProcess> FProcesses;
  bool FShuttingDown = false;
  bool FDone = false;
  TClock::time_point FShutdownDeadline;
};

}  // namespace ScmTool
